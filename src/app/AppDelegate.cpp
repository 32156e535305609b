#include "app/AppDelegate.h"

#include "app/LoginWindow.h"
#include "browser/ChromeLauncher.h"
#include "chooser/ServerChooser.h"
#include "diagnostics/QMEnv.h"
#include "diagnostics/QMLogger.h"
#include "directory/ServerInfoClient.h"
#include "netwatch/NetworkWatch.h"
#include "netwatch/RouteProbe.h"
#include "platform/NotificationCenter.h"
#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "tunnel/ConnectionManager.h"
#include "ui_LoginWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace qm {

namespace {
const QString kLoginKey = QStringLiteral("quillmere.login");
const QString kRegionKey = QStringLiteral("quillmere.region");
} // namespace

AppDelegate::AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent)
    : QObject(parent)
    , window(loginWindow)
    , textFieldId(loginWindow->ui().textFieldId)
    , textFieldPassword(loginWindow->ui().textFieldPassword)
    , checkboxSaveLogin(loginWindow->ui().checkboxSaveLogin)
    , buttonLogin(loginWindow->ui().buttonLogin)
    , popupServerSelection(loginWindow->ui().popupServerSelection)
    , m_services(std::move(services))
{
    if (!m_services.quitApplication) {
        m_services.quitApplication = [] { QCoreApplication::quit(); };
    }
    m_serverInfo = new ServerInfoClient(m_services.http, m_services.endpoints, this);
    m_browser = new ChromeLauncher(this);
    connect(m_browser, &ChromeLauncher::chromeEnded, this, &AppDelegate::chromeTerminated);
    ReachabilityProbe* probe =
        m_services.makeProbe ? m_services.makeProbe() : new RouteProbe(m_services.endpoints.probeHost);
    m_networkWatch = new NetworkWatch(probe, this);
    connect(m_networkWatch, &NetworkWatch::networkStatusChanged, this, &AppDelegate::networkStatusChanged);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &AppDelegate::reconnectCurrentServer);
    connect(buttonLogin, &QPushButton::clicked, this, &AppDelegate::loginButtonClicked);
    connect(popupServerSelection, &QComboBox::activated, this, &AppDelegate::popupSelected);
    // Return in the password field logs in, as the button does.
    connect(textFieldPassword, &QLineEdit::returnPressed, this, [this] {
        if (buttonLogin->isEnabled()) {
            buttonLogin->click();
        }
    });
}

AppDelegate::~AppDelegate()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void AppDelegate::applicationDidFinishLaunching()
{
    QMLogger::initLogger(QMEnv::getQuillmereDir());
    if (const auto login = m_services.defaults->stringForKey(kLoginKey)) {
        textFieldId->setText(*login);
    }
    m_services.passwords->read(
        [this, guard = QPointer<AppDelegate>(this)](std::optional<QString> saved, QString error) {
            if (!guard) {
                return;
            }
            if (!error.isEmpty()) {
                QM_LOG_AS("applicationDidFinishLaunching",
                          QStringLiteral("The saved password could not be read: ") + error);
            }
            // The user may have started typing meanwhile; never overwrite that.
            if (saved && textFieldPassword->text().isEmpty()) {
                textFieldPassword->setText(*saved);
            }
        });
    window->setWindowTitle(window->windowTitle() + QStringLiteral(" v") + CLIENT_VERSION);
    connect(window, &LoginWindow::closed, this, &AppDelegate::windowClosed);

    // The directory loads without holding the window; the controls wait until it is there.
    setButtonsEnable(false);
    loadServerInfo([this] {
        fillRegionPopup();
        setButtonsEnable(true);
        m_startupFinished = true;
        Q_EMIT startupFinished();
    });
}

void AppDelegate::fillRegionPopup()
{
    popupServerSelection->clear();
    selectedRegion = regions.isEmpty() ? nullptr : regions.first();
    for (const QMRegionPtr& region : std::as_const(regions)) {
        popupServerSelection->addItem(region->name().value_or(QString()));
    }
    if (const auto saved = m_services.defaults->stringForKey(kRegionKey)) {
        const int index = popupServerSelection->findText(*saved, Qt::MatchExactly);
        popupServerSelection->setCurrentIndex(index >= 0 ? index : (regions.isEmpty() ? -1 : 0));
        // The region shown is the region used.
        const int shown = popupServerSelection->currentIndex();
        if (shown >= 0 && shown < regions.size()) {
            selectedRegion = regions.at(shown);
        }
    }
}

void AppDelegate::setButtonsEnable(bool enabled)
{
    textFieldId->setEnabled(enabled);
    textFieldPassword->setEnabled(enabled);
    checkboxSaveLogin->setEnabled(enabled);
    popupServerSelection->setEnabled(enabled);
    buttonLogin->setEnabled(enabled);
}

void AppDelegate::windowClosed()
{
    QM_LOG(QStringLiteral("windowClosed is invoked."));
    terminateTasks();
}

void AppDelegate::initDefaultSettings()
{
    QM_LOG(QStringLiteral("initDefaultSettings is invoked."));
    const QList<QPair<QString, qint64>> regionTable = {
        {QStringLiteral("すべて"), 1},       {QStringLiteral("香港"), 2},         {QStringLiteral("日本（すべて）"), 3},
        {QStringLiteral("日本（東京）"), 4}, {QStringLiteral("日本（大阪）"), 5},
    };
    QMRegionList built;
    for (const auto& [name, id] : regionTable) {
        built.append(std::make_shared<QMRegion>(name, id));
    }
    regions = built;
    const QStringList hosts = m_services.endpoints.relayHosts;
    const QStringList names = {QStringLiteral("香港サーバー01"), QStringLiteral("香港サーバー02"),
                               QStringLiteral("東京サーバー01"), QStringLiteral("東京サーバー02"),
                               QStringLiteral("大阪サーバー01")};
    const QList<QList<int>> memberOf = {{0, 1}, {0, 1}, {0, 2, 3}, {0, 2, 3}, {0, 2, 4}};
    SshServerList servers;
    for (int i = 0; i < names.size(); ++i) {
        QMRegionList in;
        for (int r : memberOf.at(i)) {
            in.append(regions.at(r));
        }
        servers.append(std::make_shared<SshServer>(hosts.value(i), QStringLiteral("443"), names.at(i), in));
    }
    sshServers = servers;
    remoteFileName = QStringLiteral("/var/quillmere/file");
}

void AppDelegate::loadServerInfo(std::function<void()> then)
{
    m_serverInfo->load(userId, password, [this, then](std::optional<ServerInfo> info) {
        if (info) {
            remoteFileName = info->remoteFileName;
            if (info->authCode) {
                authCode = info->authCode;
            }
            regions.append(info->regions);
            sshServers.append(info->servers);
        } else {
            QM_LOG_AS("loadServerInfo", QStringLiteral("Any cert servers have no response. Use the default servers."));
            initDefaultSettings();
        }
        then();
    });
}

void AppDelegate::popupSelected(int index)
{
    if (index < 0 || index >= regions.size()) {
        return;
    }
    selectedRegion = regions.at(index);
    QM_LOG(selectedRegion->name().value_or(QStringLiteral("nil")));
}

void AppDelegate::quit()
{
    terminateTasks();
}

void AppDelegate::saveLoginSettings(std::function<void()> then)
{
    UserDefaults& defaults = *m_services.defaults;
    const bool save = checkboxSaveLogin->isChecked();
    QString passwordText;
    if (save) {
        defaults.setString(kLoginKey, textFieldId->text());
        passwordText = textFieldPassword->text();
        const int index = popupServerSelection->currentIndex();
        const QMRegionPtr region = (index >= 0 && index < regions.size()) ? regions.at(index) : nullptr;
        defaults.setString(kRegionKey, region ? region->name() : std::nullopt);
    } else {
        defaults.setString(kLoginKey, QString());
        defaults.setString(kRegionKey, QString());
    }
    if (!defaults.synchronize()) {
        QM_LOG_AS("terminateTasks", QStringLiteral("The settings could not be written to ") + defaults.fileName());
    }
    m_services.passwords->write(passwordText, [then, save](bool ok, const QString& error) {
        if (!ok) {
            QM_LOG_AS("terminateTasks", (save ? QStringLiteral("The password was not saved: no keyring answered (")
                                              : QStringLiteral("The saved password could not be removed (")) +
                                            error + QStringLiteral(")."));
        }
        then();
    });
}

void AppDelegate::terminateTasks()
{
    // Window close, the browser's end and a signal can all arrive; one shut-down is enough.
    if (m_terminating) {
        return;
    }
    m_terminating = true;
    // Nothing that ends now may start a reconnection.
    NotificationCenter::defaultCenter().removeObserver(this);
    m_reconnectTimer.stop();
    saveLoginSettings([this] {
        disconnect(window, &LoginWindow::closed, this, &AppDelegate::windowClosed);
        Q_EMIT shutdownFinished();
        m_services.quitApplication();
    });
    // The children end now, while the keyring write completes.
    if (cm) {
        cm->terminate();
    }
    m_browser->terminate();
    if (serverChooser) {
        serverChooser->termiante();
    }
}

} // namespace qm
