#pragma once

namespace qm {

// Brings the program's own windows forward: the login window, or the status window that stands in
// for the tray. With neither shown (the tray holds the program), nothing is opened.
class WindowRaiser {
public:
    // Returns how many windows it brought forward.
    static int raiseAll();
};

} // namespace qm
