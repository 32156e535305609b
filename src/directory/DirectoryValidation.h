#pragma once

#include <QString>

#include <optional>

namespace qm {

// Checks on values from the service's directory before they can reach a tool's argument list or
// a path on this machine.
namespace DirectoryValidation {
// A DNS host name or an IPv4 address; never anything a tool could read as an option. IPv6 literals
// are refused: the tools' "user@host:path" and "port:host:port" forms can not carry them.
bool isValidHost(const QString& host);
bool isIpv6Literal(const QString& host);
// Decimal, 1 to 65535; the text itself is kept as given.
bool isValidPort(const QString& port);
// A path of letters, digits and ._-/+ with no ".." component: absolute, or relative to the relay
// account's home (not starting with "-").
bool isValidRemotePath(const QString& path);
// Optional sign, then digits only, within a signed 64-bit integer.
std::optional<qint64> parseDecimal(const QString& text);
} // namespace DirectoryValidation

} // namespace qm
