#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <functional>
#include <optional>

namespace qm {

// The owner of the other end of a loopback TCP connection: the socket whose local end is the peer's
// address and port and whose remote end is ours, as /proc/net/tcp and tcp6 show it. The kernel is
// asked for that one socket (sock_diag); its "no such socket" is the answer. The tables, which grow
// with every socket of the host, are read only where the kernel cannot be asked at all.
class PeerUid {
public:
    struct KernelAnswer {
        enum class Outcome { Found, NotFound, Unavailable };
        Outcome outcome = Outcome::Unavailable;
        uint uid = 0;
    };
    // Reads a table such as "/proc/net/tcp"; tests pass their own.
    using TableReader = std::function<QByteArray(const QString& path)>;

    // Empty when no such socket is found (the peer has gone, or is not on this host).
    static std::optional<uint> lookup(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                      quint16 localPort, const TableReader& readTable = {});
    // What the kernel's own answer gives from `answer` (the tables only when it could not be asked).
    static std::optional<uint> decide(const KernelAnswer& answer, const QHostAddress& peer, quint16 peerPort,
                                      const QHostAddress& local, quint16 localPort, const TableReader& readTable = {});
    // The sock_diag query alone.
    static KernelAnswer askKernel(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                  quint16 localPort);
    // From one table's text.
    static std::optional<uint> inTable(const QByteArray& table, const QHostAddress& peer, quint16 peerPort,
                                       const QHostAddress& local, quint16 localPort);
};

} // namespace qm
