#include "model/TextRendering.h"

#include <charconv>

namespace qm {

QString formatDouble(double value)
{
    // to_chars always writes the C locale's form, whatever locale the application has set:
    // this text goes into the speed report and the log, which programs read.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace qm
