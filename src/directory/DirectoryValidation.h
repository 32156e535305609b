#pragma once

#include <QString>

#include <optional>

namespace qm {

// Checks on values from the service's directory before they can reach a tool's argument list or
// a path on this machine. Hosts, ports and key pins: model/Endpoint.
namespace DirectoryValidation {
// An absolute path of letters, digits and ._-/+ with no ".." component.
bool isValidRemotePath(const QString& path);
// Optional sign, then digits only, within a signed 64-bit integer.
std::optional<qint64> parseDecimal(const QString& text);
} // namespace DirectoryValidation

} // namespace qm
