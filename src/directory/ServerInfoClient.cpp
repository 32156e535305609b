/*
 * Fetches the service directory by trying three base URLs in order. Each HTTPS base gets a GET
 * carrying the id and password in its query; a failed or unusable answer moves the walk to the
 * next base, and the first usable parse ends it. One clock started in load bounds the whole walk,
 * and each request gets an equal share of the time left. Parsing runs in a ServerInfoParseTask,
 * and finish hands the result once to the stored callback.
 */
#include "directory/ServerInfoClient.h"

#include "directory/ServerInfoParseTask.h"
#include "model/QMConstants.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "platform/QueryEncoding.h"

namespace qm {

namespace {
QString encoded(const std::optional<QString>& value)
{
    // Percent-encoded values are plain ASCII, so fromLatin1 keeps them unchanged.
    return value ? QString::fromLatin1(QueryEncoding::value(*value)) : QStringLiteral("nil");
}
} // namespace

ServerInfoClient::ServerInfoClient(HttpClient* http, const ServiceEndpoints& endpoints, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_endpoints(endpoints)
{
}

QString ServerInfoClient::requestText(const QString& base, const std::optional<QString>& userId,
                                      const std::optional<QString>& password)
{
    return base + QStringLiteral("/?name=") + encoded(userId) + QStringLiteral("&pw=") + encoded(password) +
           QStringLiteral("&ver=") + QMConstants::CERT_VERSION + QStringLiteral("&os=mac&client=") +
           QMConstants::CLIENT_VERSION;
}

void ServerInfoClient::load(const std::optional<QString>& userId, const std::optional<QString>& password, Done done)
{
    m_userId = userId;
    m_password = password;
    m_done = std::move(done);
    // Each load clears the cause and restarts the clock, so a new walk gets the full deadline.
    m_failureCause = AlertCause::Unknown;
    m_walkClock.start();
    tryNext(0);
}

QStringList ServerInfoClient::bases() const
{
    return {m_endpoints.QMCERT01(), m_endpoints.QMCERT02(), m_endpoints.QMCERT03()};
}

void ServerInfoClient::tryNext(int index)
{
    const QStringList bases = this->bases();
    // Past the last base the walk ends with no directory.
    if (index >= bases.size()) {
        finish(std::nullopt);
        return;
    }
    const QString base = bases.at(index);
    // What goes to the log never holds the password.
    const QString shown =
        requestText(base, m_userId, m_password ? std::optional(QStringLiteral("********")) : std::nullopt);
    if (!base.startsWith(QLatin1String("https://"))) {
        // A directory forged on a plain-HTTP path would choose where the password goes.
        QM_LOG_AS("loadServerInfo",
                  QStringLiteral("Skipping ") + shown + QStringLiteral(": the directory is fetched over HTTPS only."));
        tryNext(index + 1);
        return;
    }
    // In StrictMode an ill-formed request text makes the URL invalid rather than being corrected,
    // and that base is skipped.
    const QUrl url(requestText(base, m_userId, m_password), QUrl::StrictMode);
    if (!url.isValid()) {
        QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
        QM_LOG_AS("loadServerInfoWithURL", url.errorString());
        tryNext(index + 1);
        return;
    }
    const qint64 left = m_walkDeadlineMs - m_walkClock.elapsed();
    if (left <= 0) {
        QM_LOG_AS("loadServerInfo",
                  QStringLiteral("The directory walk ran out of its %1; ").arg(HttpClient::seconds(m_walkDeadlineMs)) +
                      shown + QStringLiteral(" and the endpoints after it were not asked."));
        finish(std::nullopt);
        return;
    }
    // A slow endpoint leaves time for those after it.
    int toAsk = 0;
    for (int i = index; i < bases.size(); ++i) {
        toAsk += bases.at(i).startsWith(QLatin1String("https://")) ? 1 : 0;
    }
    // Only HTTPS bases from here on are counted, since the others are skipped. Example: 12000 ms
    // left and two such bases give 6000 ms each; if the first answers in 1000 ms, the last gets
    // the remaining 11000. The share never drops below 1 ms.
    const int share = int(std::max<qint64>(1, left / std::max(1, toAsk)));
    // A reply that comes after this client is destroyed finds the QPointer null and does nothing.
    QPointer<ServerInfoClient> self(this);
    m_http->get(
        url,
        [self, index, shown](const HttpResult& result) {
            if (!self) {
                return;
            }
            if (!result.arrived) {
                QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
                QM_LOG_AS("loadServerInfoWithURL", result.error);
                // The first endpoint that names a cause names it for the walk.
                if (self->m_failureCause == AlertCause::Unknown) {
                    self->m_failureCause = AlertDetails::fromNetworkError(result.networkError);
                }
                self->tryNext(index + 1);
                return;
            }
            // A reply that arrived is parsed whatever its HTTP status; the status appears only in
            // the log line when the parse is not usable.
            self->parse(index, shown, result.body, result.status);
        },
        share);
}

void ServerInfoClient::parse(int index, const QString& shown, const QByteArray& body, int status)
{
    // A task left from an earlier parse is scheduled for deletion before the new one replaces it
    // in m_parseTask.
    if (m_parseTask) {
        m_parseTask->deleteLater();
    }
    m_parseTask = new ServerInfoParseTask(
        body,
        [this, index, shown, status](const ServerInfoParseResult& parsed) {
            // deleteLater rather than delete, because the task is still running this callback.
            m_parseTask->deleteLater();
            for (const QString& line : parsed.skipped) {
                QM_LOG_AS("loadServerInfoWithURL", line);
            }
            if (!parsed.usable) {
                QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
                QM_LOG_AS("loadServerInfoWithURL", parsed.error + QStringLiteral(" (HTTP status %1)").arg(status));
                tryNext(index + 1);
                return;
            }
            QM_LOG_AS("loadServerInfoWithURL",
                      QStringLiteral("Server info can be loaded from ") + shown + QStringLiteral("."));
            finish(parsed.info);
        },
        this);
    m_parseTask->start();
}

void ServerInfoClient::finish(std::optional<ServerInfo> info)
{
    if (info) {
        // A usable directory clears any cause recorded by endpoints that failed before it.
        m_failureCause = AlertCause::Unknown;
    }
    // Moving the callback out before calling it makes each walk deliver once; a later finish finds
    // m_done empty, and done may call load again without its new callback being cleared.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done) {
        done(std::move(info));
    }
}

} // namespace qm
