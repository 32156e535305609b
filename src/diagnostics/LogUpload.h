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
    // From the upload's start until its callback has returned: one upload at a time.
    bool isUploading() const { return m_uploading; }

private:
    void send(const QString& userId, std::function<void(bool ok)> done);

    HttpClient* m_http;
    QUrl m_url;
    bool m_uploading = false;
};

} // namespace qm
