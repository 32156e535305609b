/*
 * Reads the current log file as UTF-8, puts it and the user id into a form body and posts it
 * through the HttpClient, reporting the outcome to the caller as one bool. uploadLogFile wraps
 * send so that the uploading flag stays raised until the caller's callback has returned.
 */
#include "diagnostics/LogUpload.h"

#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "platform/QueryEncoding.h"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>

namespace qm {

LogUpload::LogUpload(HttpClient* http, const QUrl& uploadUrl, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_url(uploadUrl)
{
}

QByteArray LogUpload::body(const QString& userId, const QString& logText)
{
    return QueryEncoding::pair("qmid", userId) + "&" + QueryEncoding::pair("log", logText);
}

void LogUpload::uploadLogFile(const QString& userId, std::function<void(bool)> done)
{
    m_uploading = true;
    send(userId, [this, guard = QPointer<LogUpload>(this), done = std::move(done)](bool ok) {
        // done runs before the flag drops, so isUploading is still true inside the callback; if
        // done destroys this object, the QPointer guard keeps the flag write away from it.
        done(ok);
        if (guard) {
            m_uploading = false;
        }
    });
}

void LogUpload::send(const QString& userId, std::function<void(bool)> done)
{
    QFile file(QMLogger::logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        QMLogger::printLine(QStringLiteral("Can't open fileHandle ") + file.errorString());
        done(false);
        return;
    }
    // Stateless decoding plus the hasError check rejects a log holding any invalid or cut-off
    // UTF-8 sequence, so no replacement characters are sent.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(file.readAll());
    if (utf8.hasError()) {
        QMLogger::printLine(QStringLiteral("Can't open fileHandle the log is not UTF-8 text"));
        done(false);
        return;
    }
    const QByteArray payload = body(userId, text);
    // The body is the whole log with the login id: it goes to the service only, never to the terminal.
    QMLogger::printLine(QStringLiteral("Sending the log (%1 bytes) to %2").arg(payload.size()).arg(m_url.host()));
    // The callback captures only done, so it touches no member of this object when the reply
    // comes.
    m_http->post(m_url, payload, "application/x-www-form-urlencoded", [done](const HttpResult& result) {
        if (!result.arrived) {
            QMLogger::printLine(QStringLiteral("Can't open fileHandle ") + result.error);
            done(false);
        } else if (result.status >= 400) {
            QMLogger::printLine(QStringLiteral("Can't open fileHandle HTTP status %1").arg(result.status));
            done(false);
        } else {
            done(true);
        }
    });
}

} // namespace qm
