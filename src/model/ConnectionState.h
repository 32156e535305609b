#pragma once

namespace qm {

// What the tunnel is: read back by the reconnection timer and shown by the status item.
enum class ConnectionState { Connected, Disconnected, Connecting };

} // namespace qm
