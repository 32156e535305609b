#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace qm {

// The owner of the other end of a loopback TCP connection, read from /proc/net/tcp and tcp6: the row
// whose local end is the peer's address and port and whose remote end is ours.
class PeerUid {
public:
    // From the tables; empty when no row matches (the peer has gone, or is not on this host).
    static std::optional<uint> lookup(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                      quint16 localPort);
    // From one table's text.
    static std::optional<uint> inTable(const QByteArray& table, const QHostAddress& peer, quint16 peerPort,
                                       const QHostAddress& local, quint16 localPort);
};

} // namespace qm
