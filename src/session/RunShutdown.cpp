#include "session/RunShutdown.h"

#include "session/BrowserSupervision.h"
#include "session/LoginSession.h"

#include <memory>

namespace qm {

RunShutdown::RunShutdown(LoginSession* session, BrowserSupervision* browser, int browserCloseBoundMs, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_browser(browser)
    , m_browserCloseBoundMs(browserCloseBoundMs)
{
}

bool RunShutdown::begin(const SaveSettings& saveSettings)
{
    if (!m_session->stopSupervision()) {
        return false;
    }
    // Both waits run in the event loop.
    auto pending = std::make_shared<int>(2);
    auto oneDone = [this, pending] {
        if (--*pending == 0) {
            Q_EMIT finished();
        }
    };
    saveSettings(oneDone);
    // The children end now, while the keyring write completes.
    m_session->terminateTunnel();
    m_browser->close(m_browserCloseBoundMs, oneDone);
    m_session->terminateMeasurement();
    return true;
}

} // namespace qm
