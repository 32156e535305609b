// The status item and its menu's commands, the browser and the network watch.
#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "browser/ChromeLauncher.h"
#include "diagnostics/LogUpload.h"
#include "platform/QMLogger.h"
#include "statusbar/StatusItem.h"
#include "ui/AlertPresenter.h"

#include <QAction>

namespace qm {

namespace {
// sendLog goes on only when the first button, the send button, is chosen.
const AlertSpec kSendLogConfirm{QStringLiteral("問題調査用の情報を送付"),
                                QStringLiteral("問題調査用の情報をQuillmereのサーバーに送信しますか？\n（送信される情報"
                                               "にはアクセスしたウェブサイト等の情報は含まれません。）"),
                                {QStringLiteral("送信する"), QStringLiteral("キャンセル")}};
const AlertSpec kSendLogDone{QStringLiteral("送付完了"), QStringLiteral("問題調査用の情報の送付が完了しました。"), {}};
const AlertSpec kSendLogFailed{QStringLiteral("送付失敗"),
                               QStringLiteral("サーバーへアクセスできません。\nネットワークの接続を確認してください。"),
                               {}};

// The server's name when it has one, else its host; an empty string when there is no current
// server.
QString serverName(const SshServerPtr& current)
{
    return current ? current->name().value_or(current->host()) : QString();
}
} // namespace

// The menu's commands go to this controller, except quit, and a chosen server goes straight to the
// session's reconnectServer. The menu is filled before the item is shown.
void AppDelegate::initStatusbar()
{
    m_images = StatusImages::load();
    m_statusItem = new StatusItem(m_images, serverName(m_session->currentServer()), this);
    connect(m_statusItem, &StatusItem::checkNetworkSpeedRequested, this, &AppDelegate::checkNetworkSpeed);
    connect(m_statusItem, &StatusItem::sendLogRequested, this, &AppDelegate::sendLog);
    connect(m_statusItem, &StatusItem::quitRequested, this, &AppDelegate::quit);
    connect(m_statusItem, &StatusItem::serverChosen, m_session, &LoginSession::reconnectServer);
    m_statusItem->setServerMenu(m_session->sshServers(), m_session->currentServer());
    m_statusItem->show();
}

// The server menu is rebuilt even without a status item; updateServerMenu itself returns early
// then.
void AppDelegate::updateStatusbar(bool connected)
{
    if (m_statusItem) {
        if (connected) {
            m_statusItem->setConnected(serverName(m_session->currentServer()));
        } else {
            m_statusItem->setDisconnected();
        }
    }
    updateServerMenu();
}

void AppDelegate::updateServerMenu()
{
    QM_LOG_AS("updateServerMenu()", QStringLiteral("updateServerMenu is invoked."));
    if (!m_statusItem) {
        return;
    }
    m_statusItem->setServerMenu(m_session->sshServers(), m_session->currentServer());
}

// Before the status item exists, only Connecting shows anything: a progress bar with range 0 to 0,
// which Qt draws as busy with no known end. After that, Connecting changes the picture alone, and
// the other states also rebuild the menu through updateStatusbar.
void AppDelegate::sessionStateChanged(ConnectionState state)
{
    if (!m_statusItem) {
        if (state == ConnectionState::Connecting) {
            m_window->showProgress(QStringLiteral("接続しています..."), 0, 0);
        }
        return;
    }
    if (state == ConnectionState::Connecting) {
        m_statusItem->setConnecting();
        return;
    }
    updateStatusbar(state == ConnectionState::Connected);
}

void AppDelegate::showConnectionState()
{
    // The picture only: the server menu was rebuilt with the new speeds already (relaysChanged).
    switch (m_session->connectionState()) {
    case ConnectionState::Connected:
        m_statusItem->setConnected(serverName(m_session->currentServer()));
        break;
    case ConnectionState::Disconnected:
        m_statusItem->setDisconnected();
        break;
    case ConnectionState::Connecting:
        m_statusItem->setConnecting();
        break;
    }
}

void AppDelegate::checkNetworkSpeed()
{
    QM_LOG(QStringLiteral("checking network speed ..."));
    // The disabled choose-server item doubles as the mark of a check in progress, so a second
    // request during a check returns here.
    if (!m_session->serverChooser() || !m_statusItem || !m_statusItem->chooseServerMi()->isEnabled()) {
        return;
    }
    // Only the picture says "busy"; the connection state stays what the tunnel is.
    m_statusItem->setConnecting();
    m_statusItem->chooseServerMi()->setEnabled(false);
    // The callback may run after the status item is gone; the guard then skips the redraw, the
    // re-enabling and the notice.
    const QPointer<StatusItem> item = m_statusItem;
    m_session->checkNetworkSpeed([this, item] {
        if (item) {
            showConnectionState();
            item->chooseServerMi()->setEnabled(true);
            notice(NoticeKind::SpeedCheckDone);
        }
    });
}

void AppDelegate::sendLog()
{
    // One upload at a time: the flag is set only after the user confirms and cleared after the
    // result dialog closes.
    if (m_uploadingLog) {
        return;
    }
    if (m_services.alerts->runModal(kSendLogConfirm) != AlertPresenter::FirstButton) {
        return;
    }
    m_uploadingLog = true;
    // Made on the first confirmed send and reused afterwards.
    if (!m_logUpload) {
        m_logUpload = new LogUpload(m_services.http, m_services.endpoints.logUploadUrl(), this);
    }
    // A session without a user id sends an empty one.
    m_logUpload->uploadLogFile(m_session->userId().value_or(QString()), [this](bool ok) {
        notice(ok ? NoticeKind::LogSent : NoticeKind::LogNotSent);
        m_services.alerts->runModal(ok ? kSendLogDone : kSendLogFailed);
        m_uploadingLog = false;
    });
}

void AppDelegate::startChrome()
{
    // The proxy port goes in as text; a missing user id or auth code becomes empty.
    const QStringList arguments =
        ChromeLauncher::chromeArguments(m_services.endpoints.startPageBase(), QString::number(m_session->proxyPort()),
                                        m_session->userId().value_or(QString()), QMConstants::CLIENT_VERSION,
                                        m_session->authCode().value_or(QString()));
    m_browser->startChrome(arguments);
    m_window->hide();
}

void AppDelegate::chromeTerminated()
{
    // The browser's end ends the other tasks too.
    terminateTasks();
}

void AppDelegate::networkStatusChanged(bool available)
{
    m_session->networkStatusChanged(available);
}

} // namespace qm
