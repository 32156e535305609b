#include "tunnel/RelayQueue.h"

#include "tunnel/PortOwnership.h"

#include <QFile>

namespace qm {

namespace {
constexpr int kEstablished = 0x01;

QByteArray readProcFile(const QString& path)
{
    QFile f(path);
    // /proc files report size 0; read until the end instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

std::optional<qint64> RelayQueue::sendQueueIn(const QByteArray& table, const QSet<quint64>& inodes, quint16 relayPort)
{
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
        const qsizetype colon = f[2].lastIndexOf(':');
        if (colon < 0 || f[2].mid(colon + 1).toUInt(&ok, 16) != relayPort || !ok) {
            continue;
        }
        const QList<QByteArray> queues = f[4].split(':');
        const qint64 tx = queues.size() == 2 ? queues[0].toLongLong(&ok, 16) : -1;
        if (ok && tx >= 0) {
            return tx;
        }
    }
    return std::nullopt;
}

std::optional<qint64> RelayQueue::sendQueue(qint64 pid, quint16 relayPort)
{
    if (pid <= 0 || relayPort == 0) {
        return std::nullopt;
    }
    const QSet<quint64> inodes = PortOwnership::socketsOf(pid);
    if (inodes.isEmpty()) {
        return std::nullopt;
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const std::optional<qint64> tx = sendQueueIn(readProcFile(QLatin1String(table)), inodes, relayPort)) {
            return tx;
        }
    }
    return std::nullopt;
}

} // namespace qm
