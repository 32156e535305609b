#pragma once

#include <QString>

namespace qm {

// A tooltip takes text that looks like markup for markup. The texts here carry a relay's name from
// the directory, which must show as it stands, never as a link, an image or styled text.
class PlainTip {
public:
    // `text` unchanged when no renderer could read markup in it, else as escaped rich text that
    // shows exactly `text`.
    static QString of(const QString& text);
};

} // namespace qm
