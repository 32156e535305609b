#pragma once

#include "tunnel/ForwardTarget.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

namespace qm {

// Who listens on a local TCP port where "localhost" leads (127.0.0.1, ::1 or a wildcard address).
// Read from /proc/net/tcp(6) and /proc/<pid>/fd, so only sockets in our own network namespace count.
class PortOwnership {
public:
    enum class Owner {
        Nobody,  // no listener that would take connections to localhost
        Ours,    // every such listener belongs to the process or one of its descendants
        Foreign, // at least one such listener belongs to some other program
    };

    // With pid <= 0 any listener is foreign.
    static Owner check(quint16 port, qint64 pid);

    // Socket inodes of the loopback or wildcard listeners on `port` in one /proc/net/tcp or tcp6 table.
    static QList<quint64> loopbackListeners(const QByteArray& table, quint16 port);
    // Socket inodes held open by `pid` and its descendants.
    static QSet<quint64> socketsOf(qint64 pid);
    // The same, each with one /proc/PID/fd/N that holds it.
    static QHash<quint64, QByteArray> socketFdsOf(qint64 pid);
    // `pid`'s listener on `port`, as the front checks it; invalid unless check() says Ours.
    static ForwardTarget forwardOf(quint16 port, qint64 pid);
};

} // namespace qm
