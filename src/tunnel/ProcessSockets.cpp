/*
 * Collects the socket inodes held by a process and all its descendants. It starts at the pid and
 * walks a parent-to-children map built from every /proc/PID/stat. Each visited process's
 * /proc/PID/fd links are read, and only "socket:[N]" targets are kept. readProcFile exposes the
 * same read-to-end helper that the walk uses.
 */
#include "tunnel/ProcessSockets.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <unistd.h>

namespace qm {

namespace {

QByteArray readWhole(const QString& path)
{
    QFile f(path);
    // /proc files report size 0; read until the end instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Child pids by parent, from each numeric /proc entry's stat file. Processes that vanish during
// the scan read as empty and are skipped.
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
        const QByteArray stat = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        // Skipping ") " after the last ')' puts the state at field 0 and the parent pid at field
        // 1.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1) {
            children[fields.at(1).toLongLong()].append(pid);
        }
    }
    return children;
}

} // namespace

QByteArray ProcessSockets::readProcFile(const QString& path)
{
    return readWhole(path);
}

// Empty for pid <= 0. `seen` stops a pid from being visited twice while children are pushed and
// popped depth-first. Links that are not sockets, or that cannot be read, are skipped.
QSet<quint64> ProcessSockets::of(qint64 pid)
{
    QSet<quint64> sockets;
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
            // readlink does not terminate the buffer, so only the returned n bytes are used.
            const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
            if (n <= 0) {
                continue;
            }
            const QByteArray name(buf, n);
            if (name.startsWith("socket:[") && name.endsWith(']')) {
                bool ok = false;
                // Drops the 8-character "socket:[" prefix and the trailing ']'; "socket:[4242]"
                // gives 4242.
                const quint64 inode = name.mid(8, name.size() - 9).toULongLong(&ok);
                if (ok) {
                    sockets.insert(inode);
                }
            }
        }
    }
    return sockets;
}

} // namespace qm
