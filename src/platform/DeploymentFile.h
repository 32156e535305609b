#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The deployment file service.ini: the service's host names and an optional CA file.
// Looked up, first found wins:
//   1. QUILLMERE_RESOURCE_DIR/service.ini when that variable is set (development and tests; nothing
//      else is read then, so a test never picks up the machine's file);
//   2. $XDG_CONFIG_HOME/quillmere/service.ini, the user's own file;
//   3. /etc/quillmere/service.ini, the system's file;
//   4. service.ini beside the executable (the build tree).
class DeploymentFile {
public:
    // The file to read, or an empty text when none exists (the built-in placeholders apply).
    static QString path();
    // Every place looked at, in order.
    static QStringList candidates();
    static QString systemPath() { return QStringLiteral("/etc/quillmere/service.ini"); }
};

} // namespace qm
