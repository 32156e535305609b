#include "directory/DirectoryValidation.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace qm::DirectoryValidation {

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253 || host.startsWith(QLatin1Char('-'))) {
        return false;
    }
    QHostAddress address;
    if (address.setAddress(host)) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    }
    static const QRegularExpression label(QStringLiteral(
        "^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return label.match(host).hasMatch();
}

bool isIpv6Literal(const QString& host)
{
    QHostAddress address;
    return host.contains(QLatin1Char(':')) && address.setAddress(host) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isValidPort(const QString& port)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch()) {
        return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

bool isValidRemotePath(const QString& path)
{
    // Absolute, or relative to the relay account's home as the copy tool reads it.
    static const QRegularExpression safe(QStringLiteral("^(/|[A-Za-z0-9._+])[A-Za-z0-9._+/-]*$"));
    if (!safe.match(path).hasMatch()) {
        return false;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

std::optional<qint64> parseDecimal(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch()) {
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
