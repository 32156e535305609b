#pragma once

#include <QString>

namespace qm {

// One log file per run, one line per call, each line echoed to standard output. The previous
// run's file is kept beside it as quillmere.log.1. The file stops growing at a size limit, with
// one line saying so; standard output still gets every line. Safe to call from any thread: lines
// stay whole.
class QMLogger {
public:
    static void initLogger(const QString& directory);
    static void log(const QString& message, const QString& function, const QString& file, int line);
    static QString logFilePath();
    static constexpr qint64 DefaultMaxFileSize = 64LL * 1024 * 1024;
    // For the current and later runs' files.
    static void setMaxFileSize(qint64 bytes);
    // Standard output only: for what must not or cannot go to the log file.
    static void printLine(const QString& text);
    // The line as it is written, for a given UTC time stamp text.
    static QString formatLine(const QString& timestamp, const QString& message, const QString& function,
                              const QString& file, int line);
};

} // namespace qm

// Callers pass only the message; the function, file and line are the caller's.
#define QM_LOG(message)                                                                                                \
    ::qm::QMLogger::log((message), QString::fromLatin1(__func__), QStringLiteral(__FILE__), __LINE__)
#define QM_LOG_AS(function, message)                                                                                   \
    ::qm::QMLogger::log((message), QStringLiteral(function), QStringLiteral(__FILE__), __LINE__)
