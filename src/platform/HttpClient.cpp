/*
 * Sends GET and POST requests through one QNetworkAccessManager and hands each result to a
 * callback. track() attaches two timers and size checks to a reply; whichever limit trips first
 * records its reason in a shared flag and aborts the reply, and the finished handler turns that
 * flag, or the HTTP status, into one HttpResult. Extra CA certificates are added only to https
 * requests, on top of the default configuration.
 */
#include "platform/HttpClient.h"

#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace qm {

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
{
    // Redirects are followed only when they do not move from https to http.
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
    if (!m_extraCas.isEmpty() && url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCas);
        request.setSslConfiguration(tls);
    }
    return request;
}

void HttpClient::get(const QUrl& url, Done done, int totalTimeoutMs)
{
    // A per-call time-out can only shorten the client's total: 5000 against 30000 gives 5000,
    // while 60000 still gives 30000.
    const int total = totalTimeoutMs > 0 ? std::min(totalTimeoutMs, m_totalTimeoutMs) : m_totalTimeoutMs;
    track(m_nam.get(makeRequest(url)), std::move(done), total);
}

void HttpClient::post(const QUrl& url, const QByteArray& body, const QByteArray& contentType, Done done)
{
    QNetworkRequest request = makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    track(m_nam.post(request, body), std::move(done), m_totalTimeoutMs);
}

QString HttpClient::seconds(int ms)
{
    // For example, 1500 gives "1.5 s" and 10000 gives "10 s"; QString::number always uses '.'
    // whatever the locale.
    return QString::number(double(ms) / 1000.0, 'g', 4) + QStringLiteral(" s");
}

void HttpClient::track(QNetworkReply* reply, Done done, int totalTimeoutMs)
{
    enum class Ended { No, TooLarge, Stalled, TimedOut };
    // Shared by the timer and progress lambdas and the finished handler, all of which outlive this
    // call.
    auto ended = std::make_shared<Ended>(Ended::No);
    auto end = [reply, ended](Ended why) {
        // Only the first reason is kept; abort() then finishes the reply, and a later trigger
        // changes nothing.
        if (*ended == Ended::No) {
            *ended = why;
            reply->abort();
        }
    };
    auto* total = new QTimer(reply);
    total->setSingleShot(true);
    connect(total, &QTimer::timeout, reply, [end] { end(Ended::TimedOut); });
    // Our own stall timer: Qt's transfer time-out ends a reply as "Operation canceled".
    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(m_stallTimeoutMs);
    connect(stall, &QTimer::timeout, reply, [end] { end(Ended::Stalled); });
    auto progressed = [stall] { stall->start(); };
    connect(reply, &QNetworkReply::metaDataChanged, stall, progressed);
    connect(reply, &QNetworkReply::uploadProgress, stall, progressed);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply, end] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length above the cap ends the request before any body arrives;
        // without the header, the running count below still catches it.
        if (length.isValid() && length.toLongLong() > m_maxBodySize) {
            end(Ended::TooLarge);
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, end, stall](qint64 received, qint64) {
        stall->start();
        if (received > m_maxBodySize) {
            end(Ended::TooLarge);
        }
    });
    const int stallMs = m_stallTimeoutMs;
    connect(reply, &QNetworkReply::finished, this, [reply, done, ended, stallMs, totalTimeoutMs] {
        reply->deleteLater();
        HttpResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        switch (*ended) {
        case Ended::TooLarge:
            result.error = QStringLiteral("The answer is too large.");
            break;
        case Ended::Stalled:
            result.error = QStringLiteral("The request timed out after %1 without data.").arg(seconds(stallMs));
            break;
        case Ended::TimedOut:
            result.error =
                QStringLiteral("The request timed out: no complete answer within %1.").arg(seconds(totalTimeoutMs));
            break;
        case Ended::No:
            // A valid status means an HTTP answer came, so a 404 or 500 counts as arrived with no
            // error; only without a status is the transport error reported.
            if (status.isValid()) {
                result.arrived = true;
                result.status = status.toInt();
                result.body = reply->readAll();
            } else {
                result.error = reply->errorString();
                result.networkError = reply->error();
            }
            break;
        }
        done(result);
    });
    total->start(totalTimeoutMs);
    stall->start();
}

} // namespace qm
