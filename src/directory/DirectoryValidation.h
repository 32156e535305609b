#pragma once

#include <QString>

#include <optional>

namespace qm {

// Checks on values from the service's directory before they can reach a tool's argument list or
// a path on this machine.
namespace DirectoryValidation {
// A DNS host name or an IPv4 address in dotted-quad form; never anything a tool could read as an
// option, no blanks or line ends, no other spelling of an address ("127.1", "0x7f.1", "0127.0.0.1").
// IPv6 literals are refused: the tools' "user@host:path" and "port:host:port" forms can not carry them.
bool isValidHost(const QString& host);
bool isIpv6Literal(const QString& host);
// Decimal, 1 to 65535; the text itself is kept as given.
bool isValidPort(const QString& port);
// A path of letters, digits and ._-/+ with no ".." component: absolute, or relative to the relay
// account's home (not starting with "-").
bool isValidRemotePath(const QString& path);
// Optional sign, then digits only, within a signed 64-bit integer.
std::optional<qint64> parseDecimal(const QString& text);
// A host-key fingerprint in a form the tools' -hostkey option takes (SHA256:... or MD5 hex pairs).
bool isValidHostKeyPin(const QString& pin);
} // namespace DirectoryValidation

} // namespace qm
