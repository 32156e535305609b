#pragma once

#include <QString>

#include <optional>

namespace qm {

// Checks on values from the service's directory before they can reach a tool's argument list or
// a path on this machine. Hosts, ports and key pins: model/Endpoint.
namespace DirectoryValidation {
// A path of letters, digits and ._-/+ with no ".." component: absolute, or relative to the relay
// account's home (not starting with "-").
bool isValidRemotePath(const QString& path);
// Optional sign, then digits only, within a signed 64-bit integer.
std::optional<qint64> parseDecimal(const QString& text);
} // namespace DirectoryValidation

} // namespace qm
