#include "app/WindowRaiser.h"

#include <QApplication>
#include <QWidget>

namespace qm {

int WindowRaiser::raiseAll(const QString& token)
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Qt's Wayland plugin activates with this token, once, and then clears it.
    if (!token.isEmpty() && wayland) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    }
    int raised = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // Menus and tool tips come and go by themselves; a hidden window stays hidden.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip || !w->isVisible()) {
            continue;
        }
        if (w->isMinimized()) {
            w->showNormal();
        }
        if (wayland && token.isEmpty() && !w->isActiveWindow()) {
            // Without a token a Wayland client cannot ask for the focus; a window that appears
            // anew gets it where the compositor allows, as on the user's current workspace.
            w->hide();
            w->show();
        }
        w->raise();
        w->activateWindow();
        ++raised;
    }
    return raised;
}

} // namespace qm
