#pragma once

namespace qm {

// What the status item shows; read back by the reconnection timer instead of comparing pictures.
enum class ConnectionState { Connected, Disconnected, Connecting };

} // namespace qm
