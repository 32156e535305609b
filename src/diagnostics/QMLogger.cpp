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
} // namespace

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
    if (QFile::exists(g_logFile)) {
        printLine(QStringLiteral("Delete log: ") + g_logFile);
        QFile old(g_logFile);
        if (!old.remove()) {
            printLine(QStringLiteral("Can not delete quilmere.log"));
            printLine(old.errorString());
        }
    }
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
    static const QRegularExpression lastComponent(QStringLiteral("[^/]*$"));
    const QRegularExpressionMatch m = lastComponent.match(file);
    const QString fileName = m.hasMatch() ? m.captured(0) : file;
    return timestamp + QLatin1Char(':') + fileName + QStringLiteral(":L") + QString::number(line) + QLatin1Char(':') +
           function + QStringLiteral(" \"") + message + QStringLiteral("\"\n");
}

void QMLogger::log(const QString& message, const QString& function, const QString& file, int line)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    const QString text = formatLine(stamp, message, function, file, line);
    QMutexLocker lock(&g_mutex);
    printLine(text);
    if (g_logFile.isEmpty()) {
        return;
    }
    QFile out(g_logFile);
    // Opened for appending, never created here: a log removed while we run stays removed.
    if (!out.open(QIODevice::Append | QIODevice::ExistingOnly)) {
        printLine(QStringLiteral("Can't open fileHandle ") + out.errorString());
        return;
    }
    out.write(text.toUtf8());
    out.close();
}

QString QMLogger::logFilePath()
{
    QMutexLocker lock(&g_mutex);
    return g_logFile;
}

} // namespace qm
