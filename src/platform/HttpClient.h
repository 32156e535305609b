#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <functional>

namespace qm {

struct HttpResult {
    bool arrived = false; // an HTTP answer came back, whatever its status
    int status = 0;
    QByteArray body;
    QString error; // transport error text when nothing arrived
    // The transport's own error when nothing arrived; NoError for our own time-outs and size cap.
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
};

// One request recipe: explicit time-outs of its own (no data for stallTimeoutMs, or longer than
// totalTimeoutMs in all), each logged as a time-out; a cap on the answer's size; and the service's
// own CA trusted besides the system's.
class HttpClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const HttpResult&)>;

    explicit HttpClient(QObject* parent = nullptr);

    void setExtraCaCertificates(const QList<QSslCertificate>& certs);
    void setTimeouts(int stallTimeoutMs, int totalTimeoutMs);
    void setMaxBodySize(qint64 bytes);

    // totalTimeoutMs > 0 bounds this one request more tightly than the client's own total.
    void get(const QUrl& url, Done done, int totalTimeoutMs = 0);
    void post(const QUrl& url, const QByteArray& body, const QByteArray& contentType, Done done);

    // "10 s", "1.5 s": for log lines, independent of the locale.
    static QString seconds(int ms);

private:
    QNetworkRequest makeRequest(const QUrl& url) const;
    void track(QNetworkReply* reply, Done done, int totalTimeoutMs);

    QNetworkAccessManager m_nam;
    QList<QSslCertificate> m_extraCas;
    int m_stallTimeoutMs = 10000;
    int m_totalTimeoutMs = 30000;
    qint64 m_maxBodySize = 4 * 1024 * 1024;
};

} // namespace qm
