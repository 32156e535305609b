#pragma once

#include <QString>

#include <optional>

namespace qm {

// The per-user application directory: the XDG data directory followed by "Quillmere".
class QMEnv {
public:
    static QString getQuillmereDir();
    static QString getQuillmereDirAsString() { return getQuillmereDir(); }

    // Owner and mode of the directory, checked once per run: ours and 0700, or narrowed to it.
    struct DirectoryCheck {
        bool usable = true;
        QString line; // for the log; empty when all was well
    };
    static DirectoryCheck checkQuillmereDir();
    // The PuTTY settings directory of the tunnel and copy tools, inside the data directory.
    static QString getToolProfileDir();
    // Creates the profile (0700) and returns it: `chosen` when given, else the one in the data
    // directory or, when that cannot hold it, a private one in the runtime directory. Empty when
    // none can be had; `problem` says what went wrong, also when a fallback serves.
    static QString prepareToolProfileDir(const QString& chosen, QString* problem);

    // For tests: forget the cached location.
    static void resetForTesting();
};

} // namespace qm
