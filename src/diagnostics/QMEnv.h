#pragma once

#include <QString>

namespace qm {

// The per-user application directory: the XDG data directory followed by "Quillmere".
class QMEnv {
public:
    static QString getQuillmereDir();
    static QString getQuillmereDirAsString() { return getQuillmereDir(); }
    // For tests: forget the cached location.
    static void resetForTesting();
};

} // namespace qm
