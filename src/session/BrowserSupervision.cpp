/*
 * Starts the browser at most once per object through ChromeLauncher, with arguments taken from the
 * endpoints and the login session at that moment. It passes on the launcher's end and its start
 * failure. A start failure is always logged, and is raised as a ToolMissing alert only while the
 * session is not ending.
 */
#include "session/BrowserSupervision.h"

#include "browser/ChromeLauncher.h"
#include "model/QMConstants.h"
#include "platform/QMLogger.h"
#include "session/LoginSession.h"

namespace qm {

BrowserSupervision::BrowserSupervision(const ToolPaths& tools, const ServiceEndpoints& endpoints, LoginSession* session,
                                       QObject* parent)
    : QObject(parent)
    , m_endpoints(endpoints)
    , m_session(session)
    , m_launcher(new ChromeLauncher(tools, this))
{
    connect(m_launcher, &ChromeLauncher::chromeEnded, this, &BrowserSupervision::ended);
    connect(m_launcher, &ChromeLauncher::chromeFailedToStart, this, &BrowserSupervision::chromeFailedToStart);
}

BrowserSupervision::~BrowserSupervision() = default;

bool BrowserSupervision::start()
{
    // Reconnections keep the running browser.
    if (m_started) {
        // false tells the caller that no new browser was started.
        return false;
    }
    m_started = true;
    // Proxy port, user id and auth code are read now; missing ones are passed as empty strings,
    // and later changes do not reach the running browser.
    m_launcher->startChrome(ChromeLauncher::chromeArguments(
        m_endpoints.startPageBase(), QString::number(m_session->proxyPort()), m_session->userId().value_or(QString()),
        QMConstants::CLIENT_VERSION, m_session->authCode().value_or(QString())));
    return true;
}

void BrowserSupervision::close(int boundMs, std::function<void()> then)
{
    // boundMs and the callback go to the launcher unchanged.
    m_launcher->closeBrowser(boundMs, std::move(then));
}

void BrowserSupervision::chromeFailedToStart(const QString& error)
{
    QM_LOG(QStringLiteral("browser did not start: ") + error);
    // While the session ends, a failed start is only logged.
    if (m_session->isEnding()) {
        return;
    }
    Q_EMIT failedToStart(AlertCause::ToolMissing, QStringLiteral("chromium"), QStringLiteral("chromium"));
}

} // namespace qm
