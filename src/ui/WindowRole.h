#pragma once

#include <QAccessible>

class QWidget;

namespace qm {

// Qt shows a plain top-level widget to screen readers as a bare pane; this gives a window the role
// it plays (a dialog, a window), so that it is announced as one.
class WindowRole {
public:
    static void set(QWidget* window, QAccessible::Role role);
};

} // namespace qm
