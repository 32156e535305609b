/*
 * Measures the bytes a process's TCP sockets hold between the forwarded connections and the relay,
 * by parsing /proc/net/tcp and /proc/net/tcp6. backlog collects the socket inodes of the process,
 * runs backlogIn on both tables and adds up the parts. It gives a figure only when an established
 * socket of the process has the relay port as its remote port.
 */
#include "tunnel/RelayQueue.h"

#include "tunnel/PortOwnership.h"

#include <QFile>

namespace qm {

namespace {
// The kernel's hex code for an established TCP socket in the st column.
constexpr int kEstablished = 0x01;

QByteArray readProcFile(const QString& path)
{
    QFile f(path);
    // /proc files report size 0; read until the end instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

namespace {
quint16 portOf(const QByteArray& address, bool* ok)
{
    const qsizetype colon = address.lastIndexOf(':');
    *ok = colon >= 0;
    // The port is hex after the last colon, which also works for IPv6 addresses; "0100007F:1F90"
    // gives 8080.
    return *ok ? quint16(address.mid(colon + 1).toUInt(ok, 16)) : 0;
}
} // namespace

RelayQueue::Part RelayQueue::backlogIn(const QByteArray& table, const QSet<quint64>& inodes, quint16 relayPort,
                                       quint16 forwardPort)
{
    Part part;
    // "sl local rem st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ..."
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || !f[0].endsWith(':')) {
            continue;
        }
        bool ok = false;
        const quint64 inode = f[9].toULongLong(&ok);
        // Only established sockets owned by the process count.
        if (!ok || !inodes.contains(inode) || f[3].toInt(&ok, 16) != kEstablished || !ok) {
            continue;
        }
        const QList<QByteArray> queues = f[4].split(':');
        bool txOk = false;
        bool rxOk = false;
        const qint64 tx = queues.size() == 2 ? queues[0].toLongLong(&txOk, 16) : 0;
        const qint64 rx = queues.size() == 2 ? queues[1].toLongLong(&rxOk, 16) : 0;
        bool localOk = false;
        bool remoteOk = false;
        const quint16 local = portOf(f[1], &localOk);
        const quint16 remote = portOf(f[2], &remoteOk);
        // The relay socket adds tx_queue (sent, not yet acknowledged); a forwarded socket adds
        // rx_queue (received, not yet read). A socket that matches both counts only as the relay
        // socket.
        if (remoteOk && remote == relayPort && txOk) {
            part.relayFound = true;
            part.bytes += tx;
        } else if (localOk && local == forwardPort && rxOk) {
            part.bytes += rx;
        }
    }
    return part;
}

std::optional<qint64> RelayQueue::backlog(qint64 pid, quint16 relayPort, quint16 forwardPort)
{
    if (pid <= 0 || relayPort == 0) {
        return std::nullopt;
    }
    const QSet<quint64> inodes = PortOwnership::socketsOf(pid);
    if (inodes.isEmpty()) {
        return std::nullopt;
    }
    Part total;
    // The forwarded connections are IPv4 loopback; the relay may be reached over either.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const Part part = backlogIn(readProcFile(QLatin1String(table)), inodes, relayPort, forwardPort);
        total.relayFound = total.relayFound || part.relayFound;
        total.bytes += part.bytes;
    }
    // Bytes from forwarded sockets are dropped when neither table shows the relay connection.
    return total.relayFound ? std::optional<qint64>(total.bytes) : std::nullopt;
}

} // namespace qm
