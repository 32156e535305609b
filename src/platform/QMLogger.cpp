#include "platform/QMLogger.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {
QMutex g_mutex;
QString g_logFile;
int g_fd = -1; // the current run's file, kept open between lines; -1 when it is not open
qint64 g_maxFileSize = QMLogger::DefaultMaxFileSize;
bool g_full = false; // the size-limit line has been written; the file takes no more lines this run
// Lines that could not be written since the last one that was (a full disk, a missing file): the
// reason is printed once, and the count goes into the file once lines can be written again.
qint64 g_lostLines = 0;
// The time stamp text of the last line, for the second it stands for: lines come in bursts.
qint64 g_stampSecond = -1;
QString g_stamp;

// False with errno set when not every byte could be written.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void printBytes(const QByteArray& bytes, bool lineEnd)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    if (lineEnd) {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void closeLogFile()
{
    if (g_fd >= 0) {
        ::close(g_fd);
        g_fd = -1;
    }
}

// The open log file and its current size, or false with the reason printed. A file that has been
// removed (or replaced) since it was opened is looked up again by name, never created.
bool openLogFile(qint64* size)
{
    struct stat info {};
    if (g_fd >= 0 && (::fstat(g_fd, &info) != 0 || info.st_nlink == 0)) {
        closeLogFile();
    }
    if (g_fd < 0) {
        QFile out(g_logFile);
        if (!out.open(QIODevice::Append | QIODevice::ExistingOnly)) {
            if (g_lostLines == 0) {
                QMLogger::printLine(QStringLiteral("Can't open fileHandle ") + out.errorString());
            }
            return false;
        }
        g_fd = ::fcntl(out.handle(), F_DUPFD_CLOEXEC, 0);
        if (g_fd < 0 || ::fstat(g_fd, &info) != 0) {
            const int error = errno;
            closeLogFile();
            if (g_lostLines == 0) {
                QMLogger::printLine(QStringLiteral("Can't open fileHandle ") + systemError(error));
            }
            return false;
        }
    }
    *size = qint64(info.st_size);
    return true;
}

const QString& stampNow()
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != g_stampSecond) {
        g_stampSecond = second;
        g_stamp = QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QStringLiteral(" +0000");
    }
    return g_stamp;
}
} // namespace

void QMLogger::printLine(const QString& text)
{
    printBytes(text.toUtf8(), true);
}

void QMLogger::initLogger(const QString& directory)
{
    QMutexLocker lock(&g_mutex);
    closeLogFile();
    g_logFile = directory + QStringLiteral("/quillmere.log");
    g_full = false;
    if (QFile::exists(g_logFile)) {
        // The previous run's log stays for one more run: a failed run can still be looked at or sent.
        const QString previous = g_logFile + QStringLiteral(".1");
        printLine(QStringLiteral("Keep previous log as: ") + previous);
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
    g_lostLines = 0;
    const QByteArray path = QFile::encodeName(g_logFile);
    g_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (g_fd < 0 || !writeAll(g_fd, "Start Quillmere log.\n")) {
        // A full disk shows here: the file may exist, but nothing can be written to it.
        const int error = errno;
        closeLogFile();
        printLine(QStringLiteral("Can not create quillmere.log"));
        printLine(systemError(error));
        g_lostLines = 1;
        return;
    }
    ::fchmod(g_fd, S_IRUSR | S_IWUSR);
}

QString QMLogger::formatLine(const QString& timestamp, const QString& message, const QString& function,
                             const QString& file, int line)
{
    const QStringView fileName = QStringView(file).sliced(file.lastIndexOf(QLatin1Char('/')) + 1);
    const QString number = QString::number(line);
    QString text;
    text.reserve(timestamp.size() + fileName.size() + number.size() + function.size() + message.size() + 8);
    text.append(timestamp).append(QLatin1Char(':')).append(fileName).append(QLatin1String(":L")).append(number);
    text.append(QLatin1Char(':')).append(function).append(QLatin1String(" \"")).append(message);
    text.append(QLatin1String("\"\n"));
    return text;
}

void QMLogger::log(const QString& message, const QString& function, const QString& file, int line)
{
    QMutexLocker lock(&g_mutex);
    const QString& stamp = stampNow();
    QByteArray bytes = formatLine(stamp, message, function, file, line).toUtf8();
    printBytes(bytes, true); // the line's own end and one more, as standard output always had them
    if (g_logFile.isEmpty() || g_full) {
        return;
    }
    qint64 size = 0;
    // Appended to, never created here: a log removed while we run stays removed.
    if (!openLogFile(&size)) {
        ++g_lostLines;
        return;
    }
    // A run that logs without end (a flooding peer, a loop) must not fill the user's disk.
    if (size + bytes.size() > g_maxFileSize) {
        g_full = true;
        bytes = formatLine(stamp,
                           QStringLiteral("The log file has reached its size limit of %1 bytes; "
                                          "further lines go to standard output only.")
                               .arg(g_maxFileSize),
                           QStringLiteral("log"), QStringLiteral(__FILE__), __LINE__)
                    .toUtf8();
        printBytes(bytes, false);
    }
    if (g_lostLines > 0 && !g_full) {
        bytes.prepend(
            formatLine(
                stamp,
                QStringLiteral("%1 lines before this one could not be written to the log file.").arg(g_lostLines),
                QStringLiteral("log"), QStringLiteral(__FILE__), __LINE__)
                .toUtf8());
    }
    if (writeAll(g_fd, bytes)) {
        g_lostLines = 0;
    } else {
        if (g_lostLines == 0) {
            printLine(QStringLiteral("The log file can not be written: ") + systemError(errno) +
                      QStringLiteral("; lines go to standard output only until it can."));
        }
        ++g_lostLines;
        // Looked up again by name for the next line: the file may have been replaced meanwhile.
        closeLogFile();
    }
    if (g_full) {
        closeLogFile();
    }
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
