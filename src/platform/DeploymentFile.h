#pragma once

#include <QString>

namespace qm {

// The deployment file service.ini: the service's host names and an optional CA file.
// QUILLMERE_RESOURCE_DIR/service.ini alone when that variable is set (development and tests, so that
// a test never picks up the machine's file). Otherwise two layers: the system's file,
// /etc/quillmere/service.ini (or, without one, service.ini beside the executable: the build tree),
// and over it the user's own, $XDG_CONFIG_HOME/quillmere/service.ini, which cannot weaken it.
class DeploymentFile {
public:
    struct Layers {
        QString system; // empty: none (the built-in placeholders apply)
        QString user;   // empty: none
    };
    static Layers layers();
    static QString systemPath() { return QStringLiteral("/etc/quillmere/service.ini"); }
};

} // namespace qm
