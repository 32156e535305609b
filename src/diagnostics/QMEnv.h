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

    // For tests: forget the cached location.
    static void resetForTesting();
};

} // namespace qm
