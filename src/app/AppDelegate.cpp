#include "app/AppDelegate.h"

#include "app/LoginWindow.h"
#include "app/MeasurementView.h"
#include "browser/ChromeLauncher.h"
#include "diagnostics/QMEnv.h"
#include "netwatch/NetworkWatch.h"
#include "netwatch/RouteProbe.h"
#include "platform/AlertDetails.h"
#include "platform/QMLogger.h"
#include "ui/AlertPresenter.h"

#include <QCoreApplication>

#include <memory>

namespace qm {

namespace {
const AlertSpec kRefusedAlert{QStringLiteral("ログイン失敗"),
                              QStringLiteral("ログインに失敗しました。ログインIDかパスワードが間違っています。"),
                              {}};
const AlertSpec kUnreachableAlert{
    QStringLiteral("サーバーにアクセスできません"),
    QStringLiteral("サーバーにアクセスできません。オプションより接続先地域を変更して、ログインを再度試してください。"),
    {}};
} // namespace

AppDelegate::AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_window(loginWindow)
    , m_settings(m_services.defaults, m_services.passwords)
{
    if (!m_services.quitApplication) {
        m_services.quitApplication = [] { QCoreApplication::quit(); };
    }
    m_session = new LoginSession(m_services.tools, m_services.http, m_services.endpoints, m_services.session, this);
    m_browser = new ChromeLauncher(m_services.tools, this);
    connect(m_browser, &ChromeLauncher::chromeEnded, this, &AppDelegate::chromeTerminated);
    connect(m_browser, &ChromeLauncher::chromeFailedToStart, this, &AppDelegate::chromeFailedToStart);
    ReachabilityProbe* probe =
        m_services.makeProbe ? m_services.makeProbe() : new RouteProbe(m_services.endpoints.probeHost);
    m_networkWatch = new NetworkWatch(probe, this);
    connect(m_networkWatch, &NetworkWatch::networkStatusChanged, this, &AppDelegate::networkStatusChanged);
    connect(m_window, &LoginWindow::loginRequested, this, &AppDelegate::loginButtonClicked);
    connect(m_window, &LoginWindow::regionChosen, this, &AppDelegate::popupSelected);
    wireSession();
    wireNotices();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::wireSession()
{
    connect(m_session, &LoginSession::stateChanged, this, &AppDelegate::sessionStateChanged);
    connect(m_session, &LoginSession::progress, this, [this](int elapsed, int maximum) {
        m_window->setProgress(elapsed, maximum);
        m_window->measurementView()->setElapsed(elapsed);
    });
    connect(m_session, &LoginSession::copyProgress, m_window->measurementView(), &MeasurementView::setCopyProgress);
    connect(m_session, &LoginSession::speedMeasured, this, &AppDelegate::speedMeasured);
    connect(m_session, &LoginSession::loginFailed, this, [this](const LoginFailure& failure) {
        if (failure.kind == LoginFailure::Kind::Refused) {
            failLogin(kRefusedAlert);
            return;
        }
        AlertSpec alert = kUnreachableAlert;
        alert.detail = AlertDetails::text(failure.cause, failure.argument, failure.package);
        failLogin(alert);
    });
    connect(m_session, &LoginSession::firstConnection, this, &AppDelegate::sshConnected);
    connect(m_session, &LoginSession::relaysChanged, this, [this] {
        if (m_session->isFirstConnection()) {
            return; // no menu yet
        }
        updateServerMenu();
    });
}

void AppDelegate::applicationDidFinishLaunching()
{
    const QMEnv::DirectoryCheck dataDir = QMEnv::checkQuillmereDir();
    if (dataDir.usable) {
        QMLogger::initLogger(QMEnv::getQuillmereDir());
    } else {
        m_dataDirProblem = dataDir.line;
        m_loginBlocked = true;
    }
    if (!dataDir.line.isEmpty()) {
        QM_LOG(dataDir.line);
    }
    if (const auto login = m_settings.savedLogin()) {
        m_window->setLoginId(*login);
    }
    m_settings.readPassword([this, guard = QPointer<AppDelegate>(this)](std::optional<QString> saved, bool answered) {
        if (!guard || m_terminating) {
            return;
        }
        // Only a keyring that answered says what is saved; otherwise the stored password stays.
        m_passwordLoaded = answered;
        if (saved) {
            m_window->offerPassword(*saved);
        }
        Q_EMIT savedPasswordRead();
    });
    m_window->setWindowTitle(m_window->windowTitle() + QStringLiteral(" v") + QMConstants::CLIENT_VERSION);
    connect(m_window, &LoginWindow::closed, this, &AppDelegate::windowClosed);

    // The directory loads without holding the window: the credentials can be typed meanwhile, the
    // login waits for the directory and for the tool check.
    m_window->setDirectoryLoading(true);
    checkTools([this] { startupStepDone(); });
    m_session->loadServerInfo([this] {
        fillRegionPopup();
        m_directoryLoaded = true;
        startupStepDone();
    });
}

void AppDelegate::startupStepDone()
{
    if (!m_directoryLoaded || !m_toolsChecked || m_startupFinished) {
        return;
    }
    m_window->setDirectoryLoading(false);
    setButtonsEnable(true);
    if (!m_dataDirProblem.isEmpty() && !m_terminating) {
        m_services.alerts->runModal({QStringLiteral("データフォルダを使用できません"),
                                     QStringLiteral("Quillmereのデータフォルダが他のユーザーのものです。"),
                                     {},
                                     m_dataDirProblem});
    }
    if (m_loginBlocked) {
        m_window->blockLogin();
    }
    m_window->focusFirstEmptyField();
    m_startupFinished = true;
    Q_EMIT startupFinished();
}

void AppDelegate::fillRegionPopup()
{
    QStringList names;
    for (const QMRegionPtr& region : m_session->regions()) {
        names << region->name().value_or(QString());
    }
    int current = names.isEmpty() ? -1 : 0;
    if (const auto saved = m_settings.savedRegion()) {
        const int index = m_session->indexOfRegion(*saved);
        if (index >= 0) {
            current = index;
        }
    }
    m_window->setRegions(names, current);
    // The region shown is the region used.
    m_session->selectRegion(current);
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

void AppDelegate::popupSelected(int index)
{
    if (index < 0 || index >= m_session->regions().size()) {
        return;
    }
    m_session->selectRegion(index);
    QM_LOG(m_session->selectedRegion()->name().value_or(QStringLiteral("nil")));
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
    if (m_session->startLogin(m_window->loginId(), m_window->password())) {
        m_window->showProgress(QStringLiteral("接続スピードを測定しています..."), 0,
                               QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
        m_window->showMeasurement(m_session->sshServers());
    }
}

void AppDelegate::speedMeasured(const SshServerPtr& server)
{
    updateServerMenu();
    if (!m_session->isFirstConnection()) {
        return;
    }
    // A relay whose copy failed keeps no speed.
    m_window->measurementView()->setResult(server.get(), server->speed() > 0, server->speed());
}

void AppDelegate::failLogin(const AlertSpec& alert)
{
    m_window->endProgress();
    m_services.alerts->runModal(alert);
    m_window->setBusy(false);
}

void AppDelegate::sshConnected()
{
    m_window->endProgress();
    initStatusbar();
    m_networkWatch->start(1000);
    startChrome();
}

void AppDelegate::saveLoginSettings(std::function<void()> then)
{
    LoginSettings::Values values;
    values.save = m_window->isSaveLoginChecked();
    values.loginId = m_window->loginId();
    // What the window never held is not the user's choice: a pop-up still empty while the
    // directory loads, a password field the keyring never filled and the user never typed in.
    if (m_startupFinished && m_window->currentRegion() >= 0) {
        values.region = m_window->currentRegionName();
    }
    if (m_passwordLoaded || m_window->isPasswordEdited()) {
        values.password = m_window->password();
    }
    m_settings.save(values, std::move(then));
}

void AppDelegate::terminateTasks()
{
    // Window close, the browser's end and a signal can all arrive; one shut-down is enough.
    if (m_terminating) {
        return;
    }
    m_terminating = true;
    // Nothing that ends now may start a reconnection.
    m_session->stopSupervision();
    // The application ends once the settings are written and the browser has closed (or its time is up);
    // both are waited for in the event loop.
    auto pending = std::make_shared<int>(2);
    auto oneDone = [this, pending] {
        if (--*pending > 0) {
            return;
        }
        disconnect(m_window, &LoginWindow::closed, this, &AppDelegate::windowClosed);
        Q_EMIT shutdownFinished();
        m_services.quitApplication();
    };
    saveLoginSettings(oneDone);
    // The children end now, while the keyring write completes.
    m_session->terminateTunnel();
    m_browser->closeBrowser(m_services.browserCloseBoundMs, oneDone);
    m_session->terminateMeasurement();
}

} // namespace qm
