/*
 * Gives a top-level window a fixed, floating dialog form. fix sets the dialog flag and a size no
 * smaller than either the designed size or the size hint. centre places the window in the middle
 * of its screen's available area.
 */
#include "ui/FixedDialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace qm {

void FixedDialogPlacement::fix(QWidget* window, QSize designed)
{
    window->setWindowFlag(Qt::Dialog, true);
    // Each side takes the larger value: designed 400×300 with a hint of 420×280 gives 420×300.
    window->setFixedSize(designed.expandedTo(window->sizeHint()));
}

void FixedDialogPlacement::centre(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    window->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
}

} // namespace qm
