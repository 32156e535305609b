#pragma once

#include <QString>

namespace qm {

// A double as printf's %.15g writes it in the C locale, with ".0" added when that shows no '.', 'e' or 'n'
// (so 0 is 0.0, 512 is 512.0, 1e16 is 1e+16).
QString formatDouble(double value);

} // namespace qm
