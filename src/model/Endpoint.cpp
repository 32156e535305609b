#include "model/Endpoint.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace qm {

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

// The last label decides whether resolvers read a name as an IPv4 address (all digits, or 0x
// and hex digits): "127.1", "0x7f.1" and "0177.0.0.1" all reach 127.0.0.1.
bool looksNumeric(const QString& host)
{
    QString name = host;
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    const QString last = name.section(QLatin1Char('.'), -1);
    static const QRegularExpression numeric = whole(QStringLiteral("[0-9]+|0[xX][0-9A-Fa-f]*"));
    return matchesWhole(numeric, last);
}

} // namespace

Endpoint::Endpoint(QString host, QString port)
    : m_host(std::move(host))
    , m_port(std::move(port))
{
}

std::optional<Endpoint> Endpoint::from(const QString& host, const QString& port)
{
    if (!isValidHost(host) || !isValidPort(port)) {
        return std::nullopt;
    }
    return Endpoint(host, port);
}

bool Endpoint::isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253 || host.startsWith(QLatin1Char('-'))) {
        return false;
    }
    if (looksNumeric(host)) {
        // Only the one spelling everybody reads the same way: four decimal parts, no leading zeros.
        static const QString part = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
        static const QRegularExpression dottedQuad =
            whole(part + QStringLiteral("(?:\\.") + part + QStringLiteral("){3}"));
        return matchesWhole(dottedQuad, host);
    }
    static const QRegularExpression label = whole(QStringLiteral(
        "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?"));
    return matchesWhole(label, host);
}

bool Endpoint::isIpv6Literal(const QString& host)
{
    QHostAddress address;
    return host.contains(QLatin1Char(':')) && host.trimmed() == host && address.setAddress(host) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool Endpoint::isValidPort(const QString& port)
{
    static const QRegularExpression digits = whole(QStringLiteral("[0-9]{1,5}"));
    if (!matchesWhole(digits, port)) {
        return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

bool Endpoint::isValidHostKeyPin(const QString& pin)
{
    // The forms plink's and pscp's -hostkey take: a SHA-256 fingerprint as ssh-keygen -l prints it,
    // or an MD5 one as colon-separated hex pairs.
    static const QRegularExpression sha256 = whole(QStringLiteral("SHA256:[A-Za-z0-9+/]{43}=?"));
    static const QRegularExpression md5 = whole(QStringLiteral("(?:MD5:)?[0-9a-fA-F]{2}(?::[0-9a-fA-F]{2}){15}"));
    return matchesWhole(sha256, pin) || matchesWhole(md5, pin);
}

} // namespace qm
