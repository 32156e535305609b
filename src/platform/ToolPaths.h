#pragma once

#include <QHash>
#include <QString>

namespace qm {

// Where the three bundled tools are, and the profile radu and zazi run in. The caller hands these
// in, so a test passes its fakes directly.
struct ToolPaths {
    QString radu;
    QString zazi;
    QString browser;
    // The PuTTY settings directory of radu and zazi (PUTTYDIR); empty: the app's own, under its
    // data directory.
    QString puttyDir;
    // Relay host (lower case) -> the only host-key fingerprint radu and zazi may accept there.
    QHash<QString, QString> hostKeys;

    // The launchers shipped in `dir` (default: the resource directory).
    static ToolPaths inDirectory(const QString& dir);
    static ToolPaths inResourceDir();
};

} // namespace qm
