#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace qm {

// The owner of the other end of a loopback TCP connection: the socket whose local end is the peer's
// address and port and whose remote end is ours, as /proc/net/tcp and tcp6 show it. The kernel is
// asked for that one socket (sock_diag); reading the whole table, which grows with every socket of
// the host, is the fallback.
class PeerUid {
public:
    // Empty when no such socket is found (the peer has gone, or is not on this host).
    static std::optional<uint> lookup(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                      quint16 localPort);
    // The sock_diag query alone; empty also when it cannot be asked.
    static std::optional<uint> askKernel(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                         quint16 localPort);
    // From one table's text.
    static std::optional<uint> inTable(const QByteArray& table, const QHostAddress& peer, quint16 peerPort,
                                       const QHostAddress& local, quint16 localPort);
};

} // namespace qm
