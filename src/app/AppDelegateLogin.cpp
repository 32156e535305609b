// The road from the login button to a live tunnel, and the supervision of that tunnel.
#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "chooser/ServerChooser.h"
#include "diagnostics/QMLogger.h"
#include "netwatch/NetworkWatch.h"
#include "platform/NotificationCenter.h"
#include "platform/widgets/AlertPresenter.h"
#include "statusbar/StatusItem.h"
#include "tunnel/ConnectionManager.h"
#include "ui_LoginWindow.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace qm {

namespace {
// Titles and alerts shown to the user; kRefusedAlert covers a rejected id or password, and
// kUnreachableAlert covers a region with no relay or a tunnel lost before the first connection.
const QString kLoginTitle = QStringLiteral("ログイン");
const QString kConnectingTitle = QStringLiteral("接続中 ...");
const AlertSpec kRefusedAlert{QStringLiteral("ログイン失敗"),
                              QStringLiteral("ログインに失敗しました。ログインIDかパスワードが間違っています。"),
                              {}};
const AlertSpec kUnreachableAlert{
    QStringLiteral("サーバーにアクセスできません"),
    QStringLiteral("サーバーにアクセスできません。オプションより接続先地域を変更して、ログインを再度試してください。"),
    {}};
} // namespace

// Disables the controls and relabels the button before the login starts; failLogin gives them
// back.
void AppDelegate::loginButtonClicked()
{
    QM_LOG(textFieldId->text());
    // The password itself never goes to the log.
    QM_LOG(QStringLiteral("********"));
    setButtonsEnable(false);
    buttonLogin->setText(kConnectingTitle);
    startLogin();
}

void AppDelegate::startLogin()
{
    QM_LOG(QStringLiteral("startLogin is invoked."));
    // Both values are trimmed, so spaces around what was typed are never used.
    userId = textFieldId->text().trimmed();
    password = textFieldPassword->text().trimmed();
    // The id goes into the tools' last argument: one that reads as an option is no login id.
    if (userId->isEmpty() || userId->startsWith(QLatin1Char('-'))) {
        QM_LOG(QStringLiteral("The login id is empty or starts with \"-\"; no login is tried."));
        failLogin(kRefusedAlert);
        return;
    }

    // Duplicates by isSameServer are dropped, keeping the first of each: for [A, B, A2], where A2
    // is the same server as A, the list becomes [A, B].
    SshServerList unique;
    for (const SshServerPtr& server : std::as_const(sshServers)) {
        const bool seen = std::any_of(unique.cbegin(), unique.cend(),
                                      [&server](const SshServerPtr& kept) { return kept->isSameServer(*server); });
        if (!seen) {
            unique.append(server);
        }
    }
    sshServers = unique;
    showSshServers(sshServers);
    QM_LOG(QStringLiteral("Choosing server..."));

    // A new login ends what the previous one left running; nothing of it may drive this one.
    NotificationCenter::defaultCenter().removeObserver(this);
    // Deleting the old manager and chooser before the new chooser is built leaves no earlier
    // callback or observer able to reach this login; the refused-login flag is reset with them.
    delete cm;
    cm = nullptr;
    delete serverChooser;
    m_loginRefused = false;
    // A missing remote file name is passed as an empty string.
    serverChooser = new ServerChooser(*userId, *password, remoteFileName.value_or(QString()), m_services.http,
                                      m_services.endpoints.speedReportUrl(), this);
    serverChooser->setTickInterval(m_services.chooserTickMs);
    NotificationCenter::defaultCenter().addObserver(this, QM_CHECK_NETWORK_SPEED_UPDATE,
                                                    [this] { updateServerMenu(); });

    // The wait lasts 11 to 60 seconds: show it, and each speed as it arrives.
    QStringList measured;
    showProgress(QStringLiteral("接続スピードを測定しています..."), 0, SERVER_CHOOSER_WAITING_MAX_TIME);
    connect(serverChooser, &ServerChooser::waitProgress, this, [this](int elapsed, int maximum) {
        window->ui().progressBar->setRange(0, maximum);
        window->ui().progressBar->setValue(elapsed);
    });
    // measured is captured by value into a mutable lambda, so the lambda's own copy grows with
    // each speed while the outer list stays empty. A server named r1 measured at 812.34 prints as
    // "r1: 812.3 KB/s"; one with no name shows its host.
    connect(serverChooser, &ServerChooser::speedMeasured, this, [this, measured](const SshServerPtr& server) mutable {
        measured << QStringLiteral("%1: %2 KB/s")
                        .arg(server->name().value_or(server->host()))
                        .arg(server->speed(), 0, 'f', 1);
        // After the first connection, lines are still gathered but the label is no longer touched.
        if (!isFirstConnection) {
            return;
        }
        window->ui().labelProgress->setText(QStringLiteral("接続スピードを測定しています...\n") +
                                            measured.join(QLatin1Char('\n')));
    });
    // The callback continues only if this chooser is still the current one; a later login deletes
    // it (nulling the QPointer) or replaces serverChooser, so a stale result is ignored.
    const QPointer<ServerChooser> chooser = serverChooser;
    serverChooser->checkNetworkSpeed(sshServers, [this, chooser](const SshServerList& result) {
        if (chooser == serverChooser) {
            continueLogin(result);
        }
    });
}

// Keeps only the servers that list the selected region, fastest first; stable_sort leaves servers
// of equal speed in measured order, and the connection goes to the first.
void AppDelegate::continueLogin(const SshServerList& measured)
{
    sshServers = measured;
    SshServerList candidates;
    for (const SshServerPtr& server : std::as_const(sshServers)) {
        for (const QMRegionPtr& region : server->regions().value_or(QMRegionList())) {
            // With no selected region nothing matches, and the login fails as unreachable.
            if (selectedRegion && region == selectedRegion) {
                candidates.append(server);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SshServerPtr& a, const SshServerPtr& b) { return a->speed() > b->speed(); });
    QM_LOG(QStringLiteral("--- filteredServers ---"));
    showSshServers(candidates);
    showProgress(QStringLiteral("接続しています..."), 0, 0);

    if (candidates.isEmpty()) {
        QM_LOG(QStringLiteral("No relay server serves the selected region."));
        failLogin(kUnreachableAlert);
        return;
    }
    // The observers are registered before connect is called, so whatever that call reports already
    // reaches them.
    cm = new ConnectionManager(*userId, *password, this);
    observeTunnel();
    cm->connect(candidates.first());
}

// Removes this controller's three tunnel observers before adding them again, so a repeated call
// leaves one of each.
void AppDelegate::observeTunnel()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const QString& name :
         {QM_SSH_CONNECTION_COMPLETION_NOTIFICATION, QM_SSH_DISCONNECTION_NOTIFICATION, QM_LOGIN_FAILED}) {
        center.removeObserver(this, name);
    }
    center.addObserver(this, QM_SSH_CONNECTION_COMPLETION_NOTIFICATION, [this] { sshConnected(); });
    center.addObserver(this, QM_SSH_DISCONNECTION_NOTIFICATION, [this] { sshDisconnected(); });
    center.addObserver(this, QM_LOGIN_FAILED, [this] { loginFailed(); });
}

void AppDelegate::endLoginAttempt()
{
    window->ui().progressBar->setVisible(false);
    window->ui().labelProgress->clear();
}

// Ends the progress, shows the alert, then restores the login title and the controls.
void AppDelegate::failLogin(const AlertSpec& alert)
{
    endLoginAttempt();
    m_services.alerts->runModal(alert);
    buttonLogin->setText(kLoginTitle);
    setButtonsEnable(true);
}

// Counts only before the first connection, and only once: the observer is removed, so later
// failures of the same attempt are ignored.
void AppDelegate::loginFailed()
{
    if (!isFirstConnection) {
        return;
    }
    NotificationCenter::defaultCenter().removeObserver(this, QM_LOGIN_FAILED);
    // The tool's end follows; it must not show a second, misleading alert.
    m_loginRefused = true;
    failLogin(kRefusedAlert);
}

// A completed connection resets the retry count. The first one also ends the login display, builds
// the status item, starts the network watch and opens the browser; later ones only refresh the
// status item.
void AppDelegate::sshConnected()
{
    retry = 0;
    setConnection(ConnectionState::Connected);
    if (isFirstConnection) {
        isFirstConnection = false;
        endLoginAttempt();
        initStatusbar();
        m_networkWatch->start(1000);
        startChrome();
    } else {
        updateStatusbar(true);
    }
}

// Before the first connection, a lost tunnel stops the measurement and fails the login, unless a
// refusal alert was already shown. After it, retries 1 to 3 reconnect to the current server at
// once, retry 4 and later wait for the reconnect timer, and past MAX_CONNECTION_RETRY nothing more
// is tried.
void AppDelegate::sshDisconnected()
{
    QM_LOG(QStringLiteral("sshDisconnected is inovoked."));
    if (isFirstConnection) {
        if (serverChooser) {
            serverChooser->termiante();
        }
        if (m_loginRefused) {
            return; // the refused-login alert has said it all, and gives the controls back
        }
        failLogin(kUnreachableAlert);
        return;
    }
    setConnection(ConnectionState::Disconnected);
    updateStatusbar(false);
    retry = retry + 1;
    if (retry > MAX_CONNECTION_RETRY) {
        return;
    }
    if (retry >= 4) {
        QM_LOG(QStringLiteral("Wait for ") + QString::number(RETRY_INTERVAL, 'f', 1) + QStringLiteral(" sec..."));
        m_reconnectTimer.start(m_services.retryIntervalMs);
    } else {
        QM_LOG(QStringLiteral("Reconnect server. retry = ") + QString::number(retry));
        cm->connect(cm->getCurrentServer());
    }
}

// Reconnects to the current server only if the state is still Disconnected and a manager exists.
void AppDelegate::reconnectCurrentServer()
{
    // A connection that completed, or a server the user chose, during the wait wins.
    if (m_connection == ConnectionState::Disconnected && cm) {
        QM_LOG(QStringLiteral("status icon is disconnected. reconnect server..."));
        cm->connect(cm->getCurrentServer());
    }
}

// Ignored for a null server or before any manager exists; the state shows Connecting before the
// connection is started.
void AppDelegate::reconnectServer(const SshServerPtr& server)
{
    if (!server || !cm) {
        return;
    }
    QM_LOG(server->name().value_or(QStringLiteral("nil")));
    setConnection(ConnectionState::Connecting);
    cm->connect(server);
}

// A maximum of 0, as continueLogin passes, gives the range 0 to 0, which a QProgressBar shows as a
// busy indicator.
void AppDelegate::showProgress(const QString& text, int value, int maximum)
{
    window->ui().progressBar->setVisible(true);
    window->ui().progressBar->setRange(0, maximum);
    window->ui().progressBar->setValue(value);
    window->ui().labelProgress->setText(text);
}

} // namespace qm
