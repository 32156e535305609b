#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace qm {

class HttpClient;

// Sends the current run's log file to the service's support endpoint.
class LogUpload : public QObject {
    Q_OBJECT
public:
    LogUpload(HttpClient* http, const QUrl& uploadUrl, QObject* parent = nullptr);

    // "qmid=" + id + "&log=" + text, with both values percent-encoded.
    static QByteArray body(const QString& userId, const QString& logText);

    // Calls back with true once the service has taken the log; false when the log cannot be read,
    // nothing answered, or the answer is an HTTP error.
    void uploadLogFile(const QString& userId, std::function<void(bool ok)> done);

private:
    HttpClient* m_http;
    QUrl m_url;
};

} // namespace qm
