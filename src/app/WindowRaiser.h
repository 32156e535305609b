#pragma once

#include <QString>

namespace qm {

// Brings the program's own windows forward: the login window, or the status window that stands in
// for the tray. With neither shown (the tray holds the program), nothing is opened.
class WindowRaiser {
public:
    // Returns how many windows it brought forward. token: the later launch's activation token, which
    // a Wayland compositor wants before it lets a window take the focus.
    static int raiseAll(const QString& token = QString());
};

} // namespace qm
