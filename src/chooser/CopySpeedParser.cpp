#include "chooser/CopySpeedParser.h"

#include <charconv>

namespace qm {

QString CopySpeedParser::lastPiece(const QString& output)
{
    const qsizetype cr = output.lastIndexOf(QLatin1Char('\r'));
    return cr < 0 ? output : output.mid(cr + 1);
}

double CopySpeedParser::speedOf(const QString& lastPiece)
{
    if (lastPiece.isEmpty() || !lastPiece.contains(QStringLiteral("100%"))) {
        return 0.0;
    }
    // The sixth token, without splitting the whole piece: runs of spaces count as one separator.
    const QLatin1Char space(' ');
    const qsizetype size = lastPiece.size();
    qsizetype at = 0;
    for (int index = 0; at < size; ++index) {
        while (at < size && lastPiece.at(at) == space) {
            ++at;
        }
        if (at == size) {
            break;
        }
        qsizetype end = lastPiece.indexOf(space, at);
        if (end < 0) {
            end = size;
        }
        if (index == 5) {
            // A rate below zero is no rate (and "-0" would show as -0.0).
            const double rate = leadingNumber(lastPiece.sliced(at, end - at));
            return rate > 0.0 ? rate : 0.0;
        }
        at = end;
    }
    return 0.0;
}

double CopySpeedParser::leadingNumber(const QString& token)
{
    const QByteArray text = token.toLatin1(); // non-Latin-1 characters become '?', which ends a number
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Only digits or '.' may start the number: from_chars would also take "inf" and "nan".
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) {
        return 0.0;
    }
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec != std::errc()) {
        return 0.0; // no digits at all ("."), or out of range
    }
    return negative ? -value : value;
}

int CopySpeedParser::lastPercent(QByteArrayView text)
{
    for (qsizetype at = text.lastIndexOf('%'); at > 0; at = text.first(at).lastIndexOf('%')) {
        qsizetype start = at;
        while (start > 0 && at - start < 3 && text.at(start - 1) >= '0' && text.at(start - 1) <= '9') {
            --start;
        }
        if (start == at || (start > 0 && text.at(start - 1) >= '0' && text.at(start - 1) <= '9')) {
            continue; // no digits, or more than three: not a percentage
        }
        const int value = text.sliced(start, at - start).toInt();
        if (value <= 100) {
            return value;
        }
    }
    return -1;
}

} // namespace qm
