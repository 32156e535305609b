/*
 * Maps what the session, start-up gate and browser supervision report onto the login window, the
 * status item and notices, and passes user actions back to them. The constructor builds those
 * collaborators as children and connects them. applicationDidFinishLaunching reads the saved login
 * and password and starts the tool check and directory load; the gate's opened signal ends
 * start-up. The session's firstConnection builds the status item and opens the browser. The
 * browser's end or the window's closing runs terminateTasks, and RunShutdown's finished signal
 * quits.
 */
#include "app/AppDelegate.h"

#include "app/LoginWindow.h"
#include "app/MeasurementView.h"
#include "diagnostics/LogUpload.h"
#include "netwatch/NetworkWatch.h"
#include "platform/DesktopNotifier.h"
#include "platform/QMLogger.h"
#include "session/BrowserSupervision.h"
#include "session/RouteFigures.h"
#include "session/RunShutdown.h"
#include "session/SessionNotices.h"
#include "session/StartupGate.h"
#include "statusbar/StatusItem.h"
#include "ui/UiTexts.h"

#include <QAction>

namespace qm {

// Members initialise in declaration order, so m_services is moved in before the others read it,
// and the session exists before the browser supervision and shutdown that take it.
AppDelegate::AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_window(loginWindow)
    , m_settings(m_services.defaults, m_services.passwords)
    , m_session(new LoginSession(m_services.tools, m_services.http, m_services.endpoints, m_services.session, this))
    , m_gate(new StartupGate(m_services.tools, m_services.checkTools, this))
    , m_browser(new BrowserSupervision(m_services.tools, m_services.endpoints, m_session, this))
    , m_shutdown(new RunShutdown(m_session, m_browser, m_services.browserCloseBoundMs, this))
    , m_logUpload(new LogUpload(m_services.http, m_services.endpoints.logUploadUrl(), this))
    , m_notifier(m_services.notifier)
{
    connect(m_browser, &BrowserSupervision::ended, this, &AppDelegate::chromeTerminated);
    connect(m_browser, &BrowserSupervision::failedToStart, this,
            [this](AlertCause cause, const QString& program, const QString& package) {
                // The tunnel stays up and the status item stays: the user may use another browser or quit.
                alert(UiTexts::browserNotStarted(cause, program, package));
            });
    // windowClosed is disconnected first, so the window closing while the application quits does
    // not run terminateTasks a second time.
    connect(m_shutdown, &RunShutdown::finished, this, [this] {
        disconnect(m_window, &LoginWindow::closed, this, &AppDelegate::windowClosed);
        Q_EMIT shutdownFinished();
        m_services.quitApplication();
    });
    connect(m_gate, &StartupGate::toolsMissing, this,
            [this](const QList<ToolCheck::Result>& missing) { alert(UiTexts::toolsMissing(missing)); });
    connect(m_gate, &StartupGate::opened, this, &AppDelegate::startupOpened);
    connect(networkWatch(), &NetworkWatch::networkStatusChanged, this, &AppDelegate::networkStatusChanged);
    connect(m_window, &LoginWindow::loginRequested, this, &AppDelegate::loginButtonClicked);
    connect(m_window, &LoginWindow::regionChosen, this, &AppDelegate::popupSelected);
    // Qt calls a signal's receivers in the order they were connected, which is what puts the
    // notices after the session's other receivers.
    wireSession();
    wireNotices();
}

AppDelegate::~AppDelegate()
{
    // The fallback lambda captures this; clearing it keeps the notifier from calling into a
    // destroyed controller.
    m_notifier->setFallback({}); // the notifier outlives this controller
}

void AppDelegate::wireSession()
{
    connect(m_session, &LoginSession::stateChanged, this, &AppDelegate::sessionStateChanged);
    connect(m_session, &LoginSession::progress, m_window, &LoginWindow::setMeasurementElapsed);
    connect(m_session, &LoginSession::copyProgress, m_window->measurementView(), &MeasurementView::setCopyProgress);
    connect(m_session, &LoginSession::speedMeasured, this, &AppDelegate::speedMeasured);
    connect(m_session, &LoginSession::loginFailed, this, [this](const LoginFailure& failure) {
        // Back to the login window's controls, after the alert that says why.
        m_window->endProgress();
        // The controls come back only after the alert, with the progress already gone.
        m_services.alerts->runModal(UiTexts::loginFailed(failure));
        m_window->setBusy(false);
    });
    connect(m_session, &LoginSession::firstConnection, this, &AppDelegate::sshConnected);
    connect(m_session, &LoginSession::relaysChanged, this, [this] {
        if (!m_session->isFirstConnection()) {
            updateServerMenu(); // no menu before the first connection
        }
    });
}

void AppDelegate::wireNotices()
{
    // After the session's other receivers: a notice follows what the window and the tray show.
    m_notices = new SessionNotices(m_session, this);
    // Without a notification service the tray's own message is all there is.
    m_notifier->setFallback([this](const NoticeText& text) {
        // Before the first connection there is no status item and the fallback shows nothing.
        if (m_statusItem) {
            m_statusItem->showMessage(text.summary, text.body);
        }
    });
    connect(m_notices, &SessionNotices::notice, m_notifier, &DesktopNotifier::notify);
}

void AppDelegate::alert(const AlertContent& content)
{
    // Alerts are dropped while the session is ending.
    if (!m_session->isEnding()) {
        m_services.alerts->runModal(content);
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The gate learns each start-up fact as it arrives: the data directory here, the keyring
    // answer in the callback, and the tool check and directory load below; startupOpened runs when
    // it emits opened.
    m_gate->checkDataDirectory();
    if (const auto login = m_settings.savedLogin()) {
        m_window->setLoginId(*login);
    }
    // The keyring may answer after this controller is gone, hence the QPointer guard checked
    // before m_session is touched; answered false tells the gate the read gave up, and a password
    // is offered only when one was saved.
    m_settings.readPassword([this, guard = QPointer<AppDelegate>(this)](std::optional<QString> saved, bool answered) {
        if (!guard || m_session->isEnding()) {
            return;
        }
        m_gate->passwordRead(answered);
        if (saved) {
            m_window->offerPassword(*saved);
        }
        Q_EMIT savedPasswordRead();
    });
    m_window->setWindowTitle(m_window->windowTitle() + QStringLiteral(" v") + QMConstants::CLIENT_VERSION);
    // Connected only here, after launch, and disconnected again when the shutdown finishes.
    connect(m_window, &LoginWindow::closed, this, &AppDelegate::windowClosed);

    // The directory loads without holding the window: the credentials can be typed meanwhile, the
    // login waits for the directory and for the tool check.
    m_window->setDirectoryLoading(true);
    m_gate->startToolCheck();
    m_session->loadServerInfo([this] {
        // The region shown is the region the login uses.
        m_window->setRegions(m_session->regionNames(), m_session->regionIndexFor(m_settings.savedRegion()));
        m_gate->directoryLoaded();
    });
}

// Runs once the gate opens: it clears the loading state, re-enables the controls, reports an
// unusable data directory and blocks login when the gate says so, then focuses the first empty
// field.
void AppDelegate::startupOpened()
{
    m_window->setDirectoryLoading(false);
    setButtonsEnable(true);
    if (!m_gate->dataDirectoryProblem().isEmpty()) {
        alert(UiTexts::dataDirectoryUnusable(m_gate->dataDirectoryProblem()));
    }
    if (m_gate->isLoginBlocked()) {
        m_window->blockLogin();
    }
    m_window->focusFirstEmptyField();
    Q_EMIT startupFinished();
}

QMRegionPtr AppDelegate::selectedRegion() const
{
    return m_session->regionAt(m_window->currentRegion());
}

void AppDelegate::setButtonsEnable(bool enabled)
{
    m_window->setControlsEnabled(enabled);
}

void AppDelegate::windowClosed()
{
    QM_LOG(QStringLiteral("windowClosed is invoked."));
    terminateTasks();
}

// Only logs the chosen region's name; an index with no region logs nothing.
void AppDelegate::popupSelected(int index)
{
    if (const QMRegionPtr region = m_session->regionAt(index)) {
        QM_LOG(region->name().value_or(QStringLiteral("nil")));
    }
}

void AppDelegate::quit()
{
    terminateTasks();
}

void AppDelegate::loginButtonClicked()
{
    QM_LOG(m_window->loginId());
    // The password itself never goes to the log.
    QM_LOG(QStringLiteral("********"));
    m_window->setBusy(true);
    // The wait lasts 11 to 60 seconds: show it, and each speed as it arrives.
    if (m_session->startLogin(m_window->loginId(), m_window->password(), selectedRegion())) {
        m_window->showProgress(UiTexts::measuringSpeed(), 0, QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
        m_window->showMeasurement(m_session->sshServers());
    }
}

// The menu is refreshed for each measured relay; the window's measurement view gets results only
// until the first connection. A speed of 0 shows as a failure, any positive speed as a success
// with its value.
void AppDelegate::speedMeasured(const SshServerPtr& server)
{
    updateServerMenu();
    if (m_session->isFirstConnection()) {
        // A relay whose copy failed keeps no speed.
        m_window->measurementView()->setResult(server.get(), server->speed() > 0, server->speed());
    }
}

// Reached from the session's firstConnection: the progress ends, the status item is built, the
// network watch starts and the browser opens, which hides the window.
void AppDelegate::sshConnected()
{
    m_window->endProgress();
    initStatusbar();
    networkWatch()->start(1000);
    startChrome();
}

// RunShutdown drives the end and hands in a callback to call once the settings are written; the
// values saved are those the gate derives from the window's fields and from whether the password
// was edited.
void AppDelegate::terminateTasks()
{
    m_shutdown->begin([this](std::function<void()> written) {
        m_settings.save(m_gate->valuesToSave(m_window->shownSettings(), m_window->isPasswordEdited()),
                        std::move(written));
    });
}

// Built on the first connection only, so m_statusItem is null until then. Its menu actions come
// back to this controller, and a server chosen from it goes straight to the session.
void AppDelegate::initStatusbar()
{
    m_images = StatusImages::load();
    m_statusItem = new StatusItem(m_images, m_session->currentServerName(), this);
    connect(m_statusItem, &StatusItem::checkNetworkSpeedRequested, this, &AppDelegate::checkNetworkSpeed);
    connect(m_statusItem, &StatusItem::sendLogRequested, this, &AppDelegate::sendLog);
    connect(m_statusItem, &StatusItem::quitRequested, this, &AppDelegate::quit);
    connect(m_statusItem, &StatusItem::serverChosen, m_session, &LoginSession::reconnectServer);
    m_statusItem->setServerMenu(m_session->sshServers(), m_session->currentServer());
    m_statusItem->setRouteFigures(RouteFigures::forSession(m_session, m_statusItem));
    m_statusItem->show();
}

// Without a status item only the server-menu refresh runs, and that does nothing but log.
void AppDelegate::updateStatusbar(bool connected)
{
    if (m_statusItem) {
        m_statusItem->showConnection(connected ? ConnectionState::Connected : ConnectionState::Disconnected,
                                     m_session->currentServerName());
    }
    updateServerMenu();
}

void AppDelegate::updateServerMenu()
{
    QM_LOG_AS("updateServerMenu()", QStringLiteral("updateServerMenu is invoked."));
    if (m_statusItem) {
        m_statusItem->setServerMenu(m_session->sshServers(), m_session->currentServer());
    }
}

// Before the status item exists, only Connecting shows anything (a progress in the window).
// Afterwards Connecting changes only the tray picture, and any other state is shown as connected
// exactly when it is Connected.
void AppDelegate::sessionStateChanged(ConnectionState state)
{
    if (!m_statusItem) {
        if (state == ConnectionState::Connecting) {
            m_window->showProgress(UiTexts::connecting(), 0, 0);
        }
    } else if (state == ConnectionState::Connecting) {
        m_statusItem->setConnecting();
    } else {
        updateStatusbar(state == ConnectionState::Connected);
    }
}

void AppDelegate::checkNetworkSpeed()
{
    QM_LOG(QStringLiteral("checking network speed ..."));
    // A disabled menu item marks a check already running, so a second request returns here; the
    // item is re-enabled in the callback.
    if (!m_session->serverChooser() || !m_statusItem || !m_statusItem->chooseServerMi()->isEnabled()) {
        return;
    }
    // Only the picture says "busy"; the connection state stays what the tunnel is.
    m_statusItem->setConnecting();
    m_statusItem->chooseServerMi()->setEnabled(false);
    // The QPointer lets the callback skip its work if the status item has been destroyed by then.
    m_session->checkNetworkSpeed([this, item = QPointer<StatusItem>(m_statusItem)] {
        if (item) {
            // The picture only: the server menu was rebuilt with the new speeds already (relaysChanged).
            item->showConnection(m_session->connectionState(), m_session->currentServerName());
            item->chooseServerMi()->setEnabled(true);
            m_notifier->notify(NoticeKind::SpeedCheckDone);
        }
    });
}

void AppDelegate::sendLog()
{
    // Nothing happens while an upload is running, or unless the user picks the question's first
    // button.
    if (m_logUpload->isUploading() ||
        m_services.alerts->runModal(UiTexts::sendLogQuestion()) != AlertPresenter::FirstButton) {
        return;
    }
    // With no user id an empty one is sent; the outcome is both notified and shown as an alert.
    m_logUpload->uploadLogFile(m_session->userId().value_or(QString()), [this](bool ok) {
        m_notifier->notify(ok ? NoticeKind::LogSent : NoticeKind::LogNotSent);
        m_services.alerts->runModal(UiTexts::sendLogAnswer(ok));
    });
}

void AppDelegate::startChrome()
{
    m_browser->start();
    m_window->hide();
}

void AppDelegate::chromeTerminated()
{
    terminateTasks();
}

void AppDelegate::networkStatusChanged(bool available)
{
    // The session has had the answer already.
    m_notices->networkStatusChanged(available);
}

NetworkWatch* AppDelegate::networkWatch() const
{
    return m_session->networkWatch();
}

ChromeLauncher* AppDelegate::browser() const
{
    return m_browser->launcher();
}

} // namespace qm
