// The status item and its menu's commands, the browser and the network watch.
#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "browser/ChromeLauncher.h"
#include "chooser/ServerChooser.h"
#include "diagnostics/LogUpload.h"
#include "diagnostics/QMLogger.h"
#include "netwatch/NetworkWatch.h"
#include "platform/widgets/AlertPresenter.h"
#include "statusbar/ServerMenu.h"
#include "statusbar/StatusItem.h"
#include "tunnel/ConnectionManager.h"

#include <QAction>

namespace qm {

namespace {
const AlertSpec kSendLogConfirm{QStringLiteral("問題調査用の情報を送付"),
                                QStringLiteral("問題調査用の情報をQuillmereのサーバーに送信しますか？\n（送信される情報"
                                               "にはアクセスしたウェブサイト等の情報は含まれません。）"),
                                {QStringLiteral("送信する"), QStringLiteral("キャンセル")}};
const AlertSpec kSendLogDone{QStringLiteral("送付完了"), QStringLiteral("問題調査用の情報の送付が完了しました。"), {}};
const AlertSpec kSendLogFailed{QStringLiteral("送付失敗"),
                               QStringLiteral("サーバーへアクセスできません。\nネットワークの接続を確認してください。"),
                               {}};

QString serverName(ConnectionManager* cm)
{
    const SshServerPtr current = cm ? cm->getCurrentServer() : nullptr;
    return current ? current->name().value_or(current->host()) : QString();
}
} // namespace

void AppDelegate::initStatusbar()
{
    images = StatusImages::load();
    statusItem = new StatusItem(images, serverName(cm), this);
    connect(statusItem, &StatusItem::checkNetworkSpeedRequested, this, &AppDelegate::checkNetworkSpeed);
    connect(statusItem, &StatusItem::sendLogRequested, this, &AppDelegate::sendLog);
    connect(statusItem, &StatusItem::quitRequested, this, &AppDelegate::quit);
    connect(statusItem, &StatusItem::serverChosen, this, &AppDelegate::reconnectServer);
    statusItem->setServerMenu(sshServers, cm ? cm->getCurrentServer() : nullptr);
    statusItem->show();
}

void AppDelegate::updateStatusbar(bool connected)
{
    if (statusItem) {
        if (connected) {
            statusItem->setConnected(serverName(cm));
        } else {
            statusItem->setDisconnected();
        }
    }
    updateServerMenu();
}

void AppDelegate::updateServerMenu()
{
    QM_LOG(QStringLiteral("updateServerMenu is invoked."));
    if (!statusItem) {
        return;
    }
    statusItem->setServerMenu(sshServers, cm ? cm->getCurrentServer() : nullptr);
}

void AppDelegate::showSshServers(const SshServerList& servers)
{
    ServerMenu::showSshServers(servers);
}

void AppDelegate::setConnection(ConnectionState state)
{
    m_connection = state;
    if (statusItem && state == ConnectionState::Connecting) {
        statusItem->setConnecting();
    }
}

void AppDelegate::showConnectionState()
{
    switch (m_connection) {
    case ConnectionState::Connected:
        updateStatusbar(true);
        break;
    case ConnectionState::Disconnected:
        updateStatusbar(false);
        break;
    case ConnectionState::Connecting:
        statusItem->setConnecting();
        updateServerMenu();
        break;
    }
}

void AppDelegate::checkNetworkSpeed()
{
    QM_LOG(QStringLiteral("checking network speed ..."));
    if (!serverChooser || !statusItem || !statusItem->chooseServerMi()->isEnabled()) {
        return;
    }
    // Only the picture says "busy"; the connection state stays what the tunnel is.
    statusItem->setConnecting();
    statusItem->chooseServerMi()->setEnabled(false);
    const QPointer<StatusItem> item = statusItem;
    serverChooser->checkNetworkSpeed(sshServers, [this, item](const SshServerList& result) {
        sshServers = result;
        updateServerMenu();
        if (item) {
            showConnectionState();
            item->chooseServerMi()->setEnabled(true);
        }
    });
}

void AppDelegate::sendLog()
{
    if (m_uploadingLog) {
        return;
    }
    if (m_services.alerts->runModal(kSendLogConfirm) != AlertPresenter::FirstButton) {
        return;
    }
    m_uploadingLog = true;
    if (!m_logUpload) {
        m_logUpload = new LogUpload(m_services.http, m_services.endpoints.logUploadUrl(), this);
    }
    m_logUpload->uploadLogFile(userId.value_or(QString()), [this](bool ok) {
        m_services.alerts->runModal(ok ? kSendLogDone : kSendLogFailed);
        m_uploadingLog = false;
    });
}

void AppDelegate::startChrome()
{
    const QStringList arguments =
        ChromeLauncher::chromeArguments(m_services.endpoints.startPageBase(), FORWARD_PORT, userId.value_or(QString()),
                                        CLIENT_VERSION, authCode.value_or(QString()));
    m_browser->startChrome(arguments);
    window->hide();
}

void AppDelegate::chromeTerminated()
{
    terminateTasks();
}

void AppDelegate::networkStatusChanged(bool available)
{
    isNetworkAvailable = available;
    if (available) {
        if (cm && cm->getCurrentServer()) {
            cm->connect(cm->getCurrentServer());
        }
        return;
    }
    setConnection(ConnectionState::Disconnected);
    updateStatusbar(false);
}

} // namespace qm
