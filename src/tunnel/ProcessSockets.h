#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace qm {

// The sockets a process and its descendants hold, from /proc/PID/fd: what the /proc/net tables are
// matched against, so that only sockets of our own tools count.
class ProcessSockets {
public:
    // Socket inodes held open by `pid` and its descendants.
    static QSet<quint64> of(qint64 pid);
    // A /proc file, read to its end (they report size 0).
    static QByteArray readProcFile(const QString& path);
};

} // namespace qm
