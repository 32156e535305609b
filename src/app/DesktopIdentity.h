#pragma once

#include <QString>

namespace qm {

// Who the program is to the desktop: names, version, the desktop entry's id (the Wayland app id and
// the link to the menu entry) and the icon every window shows.
class DesktopIdentity {
public:
    static QString desktopFileId() { return QStringLiteral("jp.quillmere.Quillmere"); }
    // Before any QCoreApplication: names and version, used by the command line too.
    static void setNames();
    // Once QGuiApplication exists: the desktop file name and the default window icon.
    static void apply();
};

} // namespace qm
