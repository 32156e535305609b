#pragma once

#include <QString>

#include <optional>

namespace qm {

// A relay's or a service's host and port as they came from outside (the directory, the deployment
// file), checked before they can reach a tool's argument list.
class Endpoint {
public:
    // Both parts checked; nothing when either is unusable.
    static std::optional<Endpoint> from(const QString& host, const QString& port);

    // A DNS host name or an IPv4 address in dotted-quad form; never anything a tool could read as an
    // option, no blanks or line ends, no other spelling of an address ("127.1", "0x7f.1", "0127.0.0.1").
    // IPv6 literals are refused: the tools' "user@host:path" and "port:host:port" forms can not carry them.
    static bool isValidHost(const QString& host);
    static bool isIpv6Literal(const QString& host);
    // Decimal, 1 to 65535; the text itself is kept as given.
    static bool isValidPort(const QString& port);
    // A host-key fingerprint in a form the tools' -hostkey option takes (SHA256:... or MD5 hex pairs).
    static bool isValidHostKeyPin(const QString& pin);

    const QString& host() const { return m_host; }
    const QString& port() const { return m_port; }

private:
    Endpoint(QString host, QString port);

    QString m_host;
    QString m_port;
};

} // namespace qm
