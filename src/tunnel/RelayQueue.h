#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

#include <optional>

namespace qm {

// What the tunnel tool holds on its way to the relay, from /proc/net/tcp(6): what it has not yet
// read of the forwarded connections (local port `forwardPort`) and what it has sent the relay that the
// relay has not acknowledged (its connection to remote port `relayPort`). While this shrinks, the
// relay takes what it is sent, however slowly, even if an answer is still queued behind it.
class RelayQueue {
public:
    struct Part {
        bool relayFound = false;
        qint64 bytes = 0;
    };

    // Empty when the tool has no connection to the relay (or the tables cannot be read).
    static std::optional<qint64> backlog(qint64 pid, quint16 relayPort, quint16 forwardPort);
    // What one /proc/net/tcp or tcp6 table shows of it, among the sockets `inodes`.
    static Part backlogIn(const QByteArray& table, const QSet<quint64>& inodes, quint16 relayPort, quint16 forwardPort);
};

} // namespace qm
