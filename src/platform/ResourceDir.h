#pragma once

#include <QString>

namespace qm {

// Where the tool launchers live: QUILLMERE_RESOURCE_DIR when set (development and tests), else the
// installed tools directory relative to the executable (bin/../lib/quillmere), else beside the
// executable (the build tree).
class ResourceDir {
public:
    static QString path();
    static QString file(const QString& relative);
    // The tools directory of an executable in binDir, without looking at the environment.
    static QString forExecutableDir(const QString& binDir);
};

} // namespace qm
