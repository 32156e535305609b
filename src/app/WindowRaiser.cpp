#include "app/WindowRaiser.h"

#include <QApplication>
#include <QWidget>

namespace qm {

int WindowRaiser::raiseAll()
{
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
        w->raise();
        w->activateWindow();
        ++raised;
    }
    return raised;
}

} // namespace qm
