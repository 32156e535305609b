/*
 * Writes each log line to standard output and, once initLogger has named a file, appends it to
 * that file under one mutex. initLogger keeps the previous run's log as ".1" and starts a fresh
 * owner-only file. log formats the line. When a line would push the file past the cap, log writes
 * one closing notice instead and sets a flag that stops all further file writes for the run.
 */
#include "diagnostics/QMLogger.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

namespace qm {

namespace {
QMutex g_mutex;
QString g_logFile;
// Changed only through setMaxFileSize and read by log, both under g_mutex.
qint64 g_maxFileSize = QMLogger::DefaultMaxFileSize;
bool g_full = false; // the size-limit line has been written; the file takes no more lines this run
} // namespace

// Writes to standard output only and takes no lock, so it can be called while g_mutex is held, as
// initLogger and log do.
void QMLogger::printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void QMLogger::initLogger(const QString& directory)
{
    QMutexLocker lock(&g_mutex);
    g_logFile = directory + QStringLiteral("/quillmere.log");
    // A new file starts a new budget, so a size-limit flag from an earlier init is cleared.
    g_full = false;
    if (QFile::exists(g_logFile)) {
        // The previous run's log stays for one more run: a failed run can still be looked at or sent.
        const QString previous = g_logFile + QStringLiteral(".1");
        printLine(QStringLiteral("Keep previous log as: ") + previous);
        // Removing an older ".1" first lets the rename go through; if the rename still fails, the
        // current log is deleted so the new run does not append to it.
        QFile::remove(previous);
        QFile old(g_logFile);
        if (!old.rename(previous)) {
            printLine(QStringLiteral("Delete log: ") + g_logFile);
            if (!old.remove()) {
                printLine(QStringLiteral("Can not delete quilmere.log"));
                printLine(old.errorString());
            }
        }
    }
    // QSaveFile replaces g_logFile only on commit; on failure g_logFile stays set, and log then
    // reports each failed open because it never creates the file.
    QSaveFile file(g_logFile);
    if (!file.open(QIODevice::WriteOnly) || file.write("Start Quillmere log.\n") < 0 || !file.commit()) {
        printLine(QStringLiteral("Can not create quillmere.log"));
        printLine(file.errorString());
        return;
    }
    QFile::setPermissions(g_logFile, QFile::ReadOwner | QFile::WriteOwner);
}

QString QMLogger::formatLine(const QString& timestamp, const QString& message, const QString& function,
                             const QString& file, int line)
{
    // Keeps only the last path component: "src/diagnostics/QMLogger.cpp" becomes "QMLogger.cpp",
    // giving a line such as STAMP:QMLogger.cpp:L42:log "text".
    static const QRegularExpression lastComponent(QStringLiteral("[^/]*$"));
    const QRegularExpressionMatch m = lastComponent.match(file);
    const QString fileName = m.hasMatch() ? m.captured(0) : file;
    return timestamp + QLatin1Char(':') + fileName + QStringLiteral(":L") + QString::number(line) + QLatin1Char(':') +
           function + QStringLiteral(" \"") + message + QStringLiteral("\"\n");
}

void QMLogger::log(const QString& message, const QString& function, const QString& file, int line)
{
    // Time is UTC, with the "+0000" suffix written out explicitly.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    const QString text = formatLine(stamp, message, function, file, line);
    // Formatting happens before the lock; stdout and file writes share it, so lines from different
    // threads do not interleave.
    QMutexLocker lock(&g_mutex);
    printLine(text);
    if (g_logFile.isEmpty() || g_full) {
        return;
    }
    QFile out(g_logFile);
    // Opened for appending, never created here: a log removed while we run stays removed.
    if (!out.open(QIODevice::Append | QIODevice::ExistingOnly)) {
        printLine(QStringLiteral("Can't open fileHandle ") + out.errorString());
        return;
    }
    QByteArray bytes = text.toUtf8();
    // A run that logs without end (a flooding peer, a loop) must not fill the user's disk.
    if (out.size() + bytes.size() > g_maxFileSize) {
        g_full = true;
        bytes = formatLine(stamp,
                           QStringLiteral("The log file has reached its size limit of %1 bytes; "
                                          "further lines go to standard output only.")
                               .arg(g_maxFileSize),
                           QStringLiteral("log"), QStringLiteral(__FILE__), __LINE__)
                    .toUtf8();
        // chopped(1) drops the notice's newline because printLine adds its own.
        printLine(QString::fromUtf8(bytes.chopped(1)));
    }
    out.write(bytes);
    out.close();
}

void QMLogger::setMaxFileSize(qint64 bytes)
{
    QMutexLocker lock(&g_mutex);
    g_maxFileSize = bytes;
}

QString QMLogger::logFilePath()
{
    QMutexLocker lock(&g_mutex);
    return g_logFile;
}

} // namespace qm
