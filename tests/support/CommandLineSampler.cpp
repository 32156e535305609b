/*
 * Watches, on a timer, the command lines of every process descending from the test process and
 * records those that contain any of the given byte strings. Each sample reads /proc into a
 * pid-to-parent map, climbs from each pid to see whether it reaches this process, and checks each
 * distinct pid and command line only once. m_samples counts the samples, and m_hits collects the
 * pid-and-command-line keys of matches.
 */
#include "support/CommandLineSampler.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <unistd.h>

namespace qm::test {

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 parentOf(const QString& pid)
{
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses; the last ')' ends it.
    const QByteArray stat = readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    // Example: for "42 (a) b) S 7 …" the last ')' follows b, so mid(close + 2) starts "S 7" and
    // field 1 gives parent 7.
    const qsizetype close = stat.lastIndexOf(')');
    // A process that exited before its stat was read gives empty text and parent -1.
    if (close < 0) {
        return -1;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}
} // namespace

// Sampling starts here, with the first sample after one interval.
CommandLineSampler::CommandLineSampler(QByteArrayList secrets, int intervalMs)
    : m_secrets(std::move(secrets))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CommandLineSampler::sampleNow);
    m_timer.start();
}

void CommandLineSampler::sampleNow()
{
    ++m_samples;
    QHash<qint64, qint64> parent;
    // Only numeric entries are processes.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids) {
        parent.insert(pid.toLongLong(), parentOf(pid));
    }
    const qint64 self = ::getpid();
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        qint64 up = it.value();
        // Climbs at most 32 levels and stops at pid 1, at an unknown parent (-1) or on reaching
        // this process.
        for (int depth = 0; depth < 32 && up > 1 && up != self; ++depth) {
            up = parent.value(up, -1);
        }
        // Skips processes that do not descend from this one, and this process itself.
        if (up != self || it.key() == self) {
            continue;
        }
        QByteArray line = readAll(QStringLiteral("/proc/%1/cmdline").arg(it.key()));
        // Arguments are NUL-separated; turned into blanks, a search string containing a blank can
        // match across two arguments.
        line.replace('\0', ' ');
        // An exited or zombie process reads as empty.
        if (line.isEmpty()) {
            continue;
        }
        // Keying by pid and text checks a reused pid again when its command line differs.
        const QByteArray key = QByteArray::number(it.key()) + ' ' + line;
        if (m_seen.contains(key)) {
            continue;
        }
        m_seen.insert(key);
        for (const QByteArray& secret : std::as_const(m_secrets)) {
            // A line that holds two of the strings adds its key twice.
            if (line.contains(secret)) {
                m_hits << key;
            }
        }
    }
}

} // namespace qm::test
