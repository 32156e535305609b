#include "directory/ServerInfoClient.h"

#include "app/AppConstants.h"
#include "diagnostics/QMLogger.h"
#include "platform/HttpClient.h"

namespace qm {

namespace {
QString encoded(const std::optional<QString>& value)
{
    return value ? QString::fromLatin1(QUrl::toPercentEncoding(*value)) : QStringLiteral("nil");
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
           QStringLiteral("&ver=") + AppConstants::CERT_VERSION + QStringLiteral("&os=mac&client=") +
           AppConstants::CLIENT_VERSION;
}

void ServerInfoClient::load(const std::optional<QString>& userId, const std::optional<QString>& password, Done done)
{
    m_userId = userId;
    m_password = password;
    m_done = std::move(done);
    tryNext(0);
}

void ServerInfoClient::tryNext(int index)
{
    const QStringList bases = {m_endpoints.QMCERT01(), m_endpoints.QMCERT02(), m_endpoints.QMCERT03()};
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
    const QUrl url(requestText(base, m_userId, m_password), QUrl::StrictMode);
    if (!url.isValid()) {
        QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
        QM_LOG_AS("loadServerInfoWithURL", url.errorString());
        tryNext(index + 1);
        return;
    }
    m_http->get(url, [this, index, shown](const HttpResult& result) {
        if (!result.arrived) {
            QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
            QM_LOG_AS("loadServerInfoWithURL", result.error);
            tryNext(index + 1);
            return;
        }
        const ServerInfoParseResult parsed = parseServerInfo(result.body);
        for (const QString& line : parsed.skipped) {
            QM_LOG_AS("loadServerInfoWithURL", line);
        }
        if (!parsed.usable) {
            QM_LOG_AS("loadServerInfoWithURL", QStringLiteral("Error when accessing ") + shown);
            QM_LOG_AS("loadServerInfoWithURL", parsed.error + QStringLiteral(" (HTTP status %1)").arg(result.status));
            tryNext(index + 1);
            return;
        }
        QM_LOG_AS("loadServerInfoWithURL",
                  QStringLiteral("Server info can be loaded from ") + shown + QStringLiteral("."));
        finish(parsed.info);
    });
}

void ServerInfoClient::finish(std::optional<ServerInfo> info)
{
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done) {
        done(std::move(info));
    }
}

} // namespace qm
