/*
 * Decides whether the loopback-reachable listeners on a local TCP port belong to a given process
 * tree. It parses listening-socket inodes from /proc/net/tcp and tcp6 and matches them against the
 * socket inodes that the process and its descendants hold under /proc/PID/fd. loopbackListeners
 * handles one table. socketFdsOf walks the tree built from each /proc/PID/stat's parent field.
 * check and forwardOf both read both tables and want every listener found to be in the tree's set;
 * forwardOf also keeps an fd path and the "socket:[inode]" link text of the first listener.
 */
#include "tunnel/PortOwnership.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cstring>
#include <unistd.h>

namespace qm {

namespace {

// The st column value the kernel prints for TCP_LISTEN; rows in any other state are ignored.
constexpr int kListenState = 0x0A;

QByteArray readProcFile(const QString& path)
{
    QFile f(path);
    // /proc files report size 0; read until the end instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The kernel prints each 32-bit word of the address in host byte order; copying the words back
// gives the address bytes in network order on any machine.
QByteArray addressBytes(const QByteArray& hex)
{
    // 8 hex digits is one IPv4 word and 32 is four IPv6 words; any other length gives an empty
    // result, which reachesLocalhost rejects.
    if (hex.size() != 8 && hex.size() != 32) {
        return {};
    }
    QByteArray out;
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        bool ok = false;
        const quint32 word = hex.mid(i, 8).toUInt(&ok, 16);
        if (!ok) {
            return {};
        }
        char bytes[4];
        std::memcpy(bytes, &word, sizeof bytes);
        out.append(bytes, sizeof bytes);
    }
    return out;
}

// True only for the exact any and loopback addresses of either family and their IPv4-mapped IPv6
// forms; other 127.x.x.x addresses and any other byte length give false.
bool reachesLocalhost(const QByteArray& a)
{
    static const QByteArray any4(4, '\0');
    static const QByteArray loop4("\x7f\x00\x00\x01", 4);
    static const QByteArray any6(16, '\0');
    static const QByteArray loop6 = QByteArray(15, '\0') + '\x01';
    static const QByteArray mapped = QByteArray(10, '\0') + QByteArray(2, '\xff');
    if (a.size() == 4) {
        return a == any4 || a == loop4;
    }
    if (a.size() == 16) {
        return a == any6 || a == loop6 || a == mapped + any4 || a == mapped + loop4;
    }
    return false;
}

// Maps each parent pid to its child pids by reading the stat file of every numeric /proc entry. A
// process that exits mid-scan reads as empty, has no ')' and is skipped.
QHash<qint64, QList<qint64>> childrenByParent()
{
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so start after the last ')'.
        const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        // Skipping ") " leaves the state at field 0 and the parent pid at field 1.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1) {
            children[fields.at(1).toLongLong()].append(pid);
        }
    }
    return children;
}

} // namespace

// simplified() drops the leading blanks and collapses runs, so the columns split on single spaces.
// The local port is the hex after the colon: "0100007F:1F90" gives 8080. The inode is decimal.
QList<quint64> PortOwnership::loopbackListeners(const QByteArray& table, quint16 port)
{
    QList<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype n = 1; n < lines.size(); ++n) { // the first line is the header
        const QList<QByteArray> f = lines.at(n).simplified().split(' ');
        // sl local rem st queues tr retrnsmt uid timeout inode
        if (f.size() < 10) {
            continue;
        }
        const QByteArray& local = f.at(1);
        const qsizetype colon = local.indexOf(':');
        bool portOk = false;
        bool stateOk = false;
        bool inodeOk = false;
        // With no colon, portOk stays false, so the row is skipped.
        const uint localPort = colon < 0 ? 0 : local.mid(colon + 1).toUInt(&portOk, 16);
        const uint state = f.at(3).toUInt(&stateOk, 16);
        const quint64 inode = f.at(9).toULongLong(&inodeOk);
        if (!portOk || !stateOk || !inodeOk || localPort != port || state != kListenState) {
            continue;
        }
        if (reachesLocalhost(addressBytes(local.left(colon)))) {
            inodes.append(inode);
        }
    }
    return inodes;
}

QSet<quint64> PortOwnership::socketsOf(qint64 pid)
{
    const QHash<quint64, QByteArray> fds = socketFdsOf(pid);
    return QSet<quint64>(fds.keyBegin(), fds.keyEnd());
}

// Depth-first walk from pid through the child map; `seen` keeps a pid from being read twice.
// readlink does not terminate its output, so the name is built from the returned length. When two
// fds hold one inode, the later insert replaces the path, leaving one path per inode. pid <= 0
// gives an empty map.
QHash<quint64, QByteArray> PortOwnership::socketFdsOf(qint64 pid)
{
    QHash<quint64, QByteArray> sockets;
    if (pid <= 0) {
        return sockets;
    }
    const QHash<qint64, QList<qint64>> children = childrenByParent();
    QList<qint64> pending{pid};
    QSet<qint64> seen;
    while (!pending.isEmpty()) {
        const qint64 p = pending.takeLast();
        if (seen.contains(p)) {
            continue;
        }
        seen.insert(p);
        pending.append(children.value(p));
        const QDir fdDir(QStringLiteral("/proc/%1/fd").arg(p));
        const QStringList fds = fdDir.entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : fds) {
            char buf[64];
            const QByteArray path = QFile::encodeName(fdDir.filePath(fd));
            const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
            if (n <= 0) {
                continue;
            }
            const QByteArray name(buf, n);
            if (name.startsWith("socket:[") && name.endsWith(']')) {
                bool ok = false;
                // Strips the 8-character "socket:[" prefix and the closing ']' before parsing the
                // inode.
                const quint64 inode = name.mid(8, name.size() - 9).toULongLong(&ok);
                if (ok) {
                    sockets.insert(inode, path);
                }
            }
        }
    }
    return sockets;
}

// Returns a default target when there is no listener or when any listener lies outside the process
// tree. Otherwise it returns the port, one fd path that holds the first listener and that
// listener's link text.
ForwardTarget PortOwnership::forwardOf(quint16 port, qint64 pid)
{
    QList<quint64> listeners = loopbackListeners(readProcFile(QStringLiteral("/proc/net/tcp")), port);
    listeners += loopbackListeners(readProcFile(QStringLiteral("/proc/net/tcp6")), port);
    const QHash<quint64, QByteArray> ours = socketFdsOf(pid);
    ForwardTarget target;
    if (listeners.isEmpty()) {
        return target;
    }
    for (quint64 inode : std::as_const(listeners)) {
        if (!ours.contains(inode)) {
            return target;
        }
    }
    target.port = port;
    target.listenerFd = ours.value(listeners.first());
    target.listenerLink = "socket:[" + QByteArray::number(listeners.first()) + ']';
    return target;
}

// Nobody when neither table has a matching listener. Foreign as soon as one listener is missing
// from the tree's sockets. With pid <= 0 the set is empty, so any listener makes it Foreign.
PortOwnership::Owner PortOwnership::check(quint16 port, qint64 pid)
{
    QList<quint64> listeners = loopbackListeners(readProcFile(QStringLiteral("/proc/net/tcp")), port);
    listeners += loopbackListeners(readProcFile(QStringLiteral("/proc/net/tcp6")), port);
    if (listeners.isEmpty()) {
        return Owner::Nobody;
    }
    const QSet<quint64> ours = socketsOf(pid);
    for (quint64 inode : std::as_const(listeners)) {
        if (!ours.contains(inode)) {
            return Owner::Foreign;
        }
    }
    return Owner::Ours;
}

} // namespace qm
