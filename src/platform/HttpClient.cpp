#include "platform/HttpClient.h"

#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace qm {

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
{
    m_nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void HttpClient::setExtraCaCertificates(const QList<QSslCertificate>& certs)
{
    m_extraCas = certs;
}

void HttpClient::setTimeouts(int stallTimeoutMs, int totalTimeoutMs)
{
    m_stallTimeoutMs = stallTimeoutMs;
    m_totalTimeoutMs = totalTimeoutMs;
}

void HttpClient::setMaxBodySize(qint64 bytes)
{
    m_maxBodySize = bytes;
}

QNetworkRequest HttpClient::makeRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_stallTimeoutMs);
    if (!m_extraCas.isEmpty() && url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCas);
        request.setSslConfiguration(tls);
    }
    return request;
}

void HttpClient::get(const QUrl& url, Done done)
{
    track(m_nam.get(makeRequest(url)), std::move(done));
}

void HttpClient::post(const QUrl& url, const QByteArray& body, const QByteArray& contentType, Done done)
{
    QNetworkRequest request = makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    track(m_nam.post(request, body), std::move(done));
}

void HttpClient::track(QNetworkReply* reply, Done done)
{
    auto* total = new QTimer(reply);
    total->setSingleShot(true);
    auto tooLarge = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    connect(total, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply, tooLarge](qint64 received, qint64) {
        if (received > m_maxBodySize && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done, tooLarge, timedOut] {
        reply->deleteLater();
        HttpResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*tooLarge) {
            result.error = QStringLiteral("The answer is too large.");
        } else if (*timedOut) {
            result.error = QStringLiteral("The request timed out.");
        } else if (status.isValid()) {
            result.arrived = true;
            result.status = status.toInt();
            result.body = reply->readAll();
        } else {
            result.error = reply->errorString();
        }
        done(result);
    });
    total->start(m_totalTimeoutMs);
}

} // namespace qm
