#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "browser/ChromeLauncher.h"
#include "diagnostics/QMLogger.h"
#include "platform/ChildProcess.h"
#include "platform/NoticeKind.h"
#include "platform/widgets/AlertPresenter.h"
#include "statusbar/StatusItem.h"

#include <QTimer>

namespace qm {

// The browser sends every request to the forward port; once another program listens there, keeping
// the browser open would hand that program the user's traffic. It is closed (not killed at once, so
// its profile stays clean) and opened again when a tunnel of ours holds the port.
void AppDelegate::forwardPortTaken()
{
    if (m_terminating) {
        return;
    }
    // Before the first tunnel no browser runs; the login's own alert tells the user, with this cause.
    if (m_session->isFirstConnection()) {
        m_portTakenAtLogin = true;
        return;
    }
    // Every refused reconnection says it again; the user is told once per hold.
    if (m_browserHold != BrowserHold::None) {
        return;
    }
    const NoticeText notice = noticeText(NoticeKind::ForwardPortTaken);
    if (!m_statusItem || !m_statusItem->showMessage(notice.summary, notice.body)) {
        // No tray to carry the notice: an alert, from the event loop rather than inside the tunnel's signal.
        QTimer::singleShot(0, this, [this, notice] {
            if (!m_terminating) {
                m_services.alerts->runModal(AlertSpec{notice.summary, notice.body, {}});
            }
        });
    }
    ChildProcess* browser = m_browser->chromeTask();
    if (!browser || !browser->isRunning()) {
        m_browserHold = BrowserHold::Closed;
        return;
    }
    QM_LOG(QStringLiteral("Port %1 is held by another program; closing the browser until the tunnel is ours again.")
               .arg(FORWARD_PORT));
    m_browserHold = BrowserHold::Closing;
    m_browser->closeBrowser(m_services.browserCloseBoundMs, [this] {
        m_browserHold = BrowserHold::Closed;
        reopenBrowserIfHeld();
    });
}

void AppDelegate::reopenBrowserIfHeld()
{
    if (m_browserHold != BrowserHold::Closed || m_terminating ||
        m_session->connectionState() != ConnectionState::Connected) {
        return;
    }
    m_browserHold = BrowserHold::None;
    QM_LOG(QStringLiteral("The tunnel holds port %1 again; reopening the browser.").arg(FORWARD_PORT));
    startChrome();
}

} // namespace qm
