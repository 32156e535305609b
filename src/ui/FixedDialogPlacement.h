#pragma once

#include <QSize>

class QWidget;

namespace qm {

// A small top-level window that keeps one size and floats: a fixed size (tiling window managers,
// sway among them, float windows whose minimum and maximum sizes agree), the dialog type on X11
// (i3 and others float dialogs), and the middle of the screen where the window manager lets the
// program place it (Wayland does not: there the compositor centres a floating window).
class FixedDialogPlacement {
public:
    // Before the first show: fixes the size (no smaller than designed) and sets the dialog hint.
    static void fix(QWidget* window, QSize designed);
    // Moves the window to the middle of the available area of its screen (the primary screen when
    // it has none yet).
    static void centre(QWidget* window);
};

} // namespace qm
