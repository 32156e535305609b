#pragma once

#include <QString>

namespace qm {

// Where the tool launchers and service.ini live: beside the executable, or QUILLMERE_RESOURCE_DIR.
class ResourceDir {
public:
    static QString path();
    static QString file(const QString& relative);
};

} // namespace qm
