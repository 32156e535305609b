#pragma once

#include <QString>

namespace qm {

// Where the three bundled tools are. The caller hands these in, so a test passes its fakes directly.
struct ToolPaths {
    QString radu;
    QString zazi;
    QString browser;

    // The launchers shipped in `dir` (default: the resource directory).
    static ToolPaths inDirectory(const QString& dir);
    static ToolPaths inResourceDir();
};

} // namespace qm
