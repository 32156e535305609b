#include "directory/DirectoryValidation.h"

#include <QRegularExpression>

namespace qm::DirectoryValidation {

namespace {

// Whole-text matches only: "$" alone would also accept a text that ends in a line end.
bool matchesWhole(const QRegularExpression& expression, const QString& text)
{
    return expression.match(text).hasMatch();
}

QRegularExpression whole(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

} // namespace

bool isValidRemotePath(const QString& path)
{
    // Absolute, or relative to the relay account's home as the copy tool reads it.
    static const QRegularExpression safe = whole(QStringLiteral("(/|[A-Za-z0-9._+])[A-Za-z0-9._+/-]*"));
    if (!matchesWhole(safe, path)) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

std::optional<qint64> parseDecimal(const QString& text)
{
    static const QRegularExpression form = whole(QStringLiteral("[+-]?[0-9]+"));
    if (!matchesWhole(form, text)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace qm::DirectoryValidation
