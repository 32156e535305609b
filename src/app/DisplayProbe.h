#pragma once

#include <QString>

namespace qm {

// Finds out, before QApplication exists, whether the platform plugin Qt will pick can open a
// display: Qt aborts the process when it cannot, and the user deserves a sentence instead.
class DisplayProbe {
public:
    struct Result {
        bool ok = false;
        QString reason; // one line, when not ok
    };
    static Result check();
};

} // namespace qm
