#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

#include <optional>

namespace qm {

// What the tunnel tool has sent the relay that the relay has not yet acknowledged: the send queue
// of the tool's connection to the relay, from /proc/net/tcp(6). While it shrinks, the relay takes
// what it is sent, however slowly, even if an answer is still queued behind it.
class RelayQueue {
public:
    // The send queue of `pid`'s established connection to remote port `relayPort`; empty when
    // there is none (or it cannot be read).
    static std::optional<qint64> sendQueue(qint64 pid, quint16 relayPort);
    // The same in one /proc/net/tcp or tcp6 table, among the sockets `inodes`.
    static std::optional<qint64> sendQueueIn(const QByteArray& table, const QSet<quint64>& inodes, quint16 relayPort);
};

} // namespace qm
