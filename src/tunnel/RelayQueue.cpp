#include "tunnel/RelayQueue.h"

#include "tunnel/ProcessSockets.h"

namespace qm {

namespace {
constexpr int kEstablished = 0x01;

quint16 portOf(const QByteArray& address, bool* ok)
{
    const qsizetype colon = address.lastIndexOf(':');
    *ok = colon >= 0;
    return *ok ? quint16(address.mid(colon + 1).toUInt(ok, 16)) : 0;
}
} // namespace

RelayQueue::Part RelayQueue::backlogIn(const QByteArray& table, const QSet<quint64>& inodes, quint16 relayPort)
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
        if (!ok || !inodes.contains(inode) || f[3].toInt(&ok, 16) != kEstablished || !ok) {
            continue;
        }
        const QList<QByteArray> queues = f[4].split(':');
        bool txOk = false;
        const qint64 tx = queues.size() == 2 ? queues[0].toLongLong(&txOk, 16) : 0;
        bool remoteOk = false;
        const quint16 remote = portOf(f[2], &remoteOk);
        if (remoteOk && remote == relayPort && txOk) {
            part.relayFound = true;
            part.bytes += tx;
        }
    }
    return part;
}

std::optional<qint64> RelayQueue::backlog(qint64 pid, quint16 relayPort)
{
    if (pid <= 0 || relayPort == 0) {
        return std::nullopt;
    }
    const QSet<quint64> inodes = ProcessSockets::of(pid);
    if (inodes.isEmpty()) {
        return std::nullopt;
    }
    Part total;
    // The relay may be reached over either.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const Part part = backlogIn(ProcessSockets::readProcFile(QLatin1String(table)), inodes, relayPort);
        total.relayFound = total.relayFound || part.relayFound;
        total.bytes += part.bytes;
    }
    return total.relayFound ? std::optional<qint64>(total.bytes) : std::nullopt;
}

} // namespace qm
