#pragma once

#include "app/AppConstants.h"
#include "directory/ServiceEndpoints.h"
#include "model/QMRegion.h"
#include "model/SshServer.h"
#include "statusbar/ConnectionState.h"
#include "statusbar/StatusImages.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qm {

class AlertPresenter;
struct AlertSpec;
class ChromeLauncher;
class ConnectionManager;
class HttpClient;
class LogUpload;
class LoginWindow;
class NetworkWatch;
class PasswordStore;
class ReachabilityProbe;
class ServerChooser;
class ServerInfoClient;
class StatusItem;
class UserDefaults;

// The application's one controller: owns the directory and every long-lived object, runs
// start-up, the login window's controls and shut-down.
class AppDelegate : public QObject, public AppConstants {
    Q_OBJECT
public:
    struct Services {
        UserDefaults* defaults = nullptr;
        PasswordStore* passwords = nullptr;
        AlertPresenter* alerts = nullptr;
        HttpClient* http = nullptr;
        ServiceEndpoints endpoints = ServiceEndpoints::defaults();
        // Ends the application once shut-down is done; tests put their own.
        std::function<void()> quitApplication;
        // The network probe; the real one asks for a route to the probe host.
        std::function<ReachabilityProbe*()> makeProbe;
        // Tests shorten the waits.
        int retryIntervalMs = int(RETRY_INTERVAL * 1000);
        int chooserTickMs = 1000;
    };

    AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Outlets of the login window.
    QPointer<LoginWindow> window;
    QPointer<QLineEdit> textFieldId;
    QPointer<QLineEdit> textFieldPassword;
    QPointer<QCheckBox> checkboxSaveLogin;
    QPointer<QPushButton> buttonLogin;
    QPointer<QComboBox> popupServerSelection;

    std::optional<QString> userId;
    std::optional<QString> password;
    std::optional<QString> remoteFileName;
    std::optional<QString> authCode;
    bool isFirstConnection = true;
    int retry = 0;
    bool isNetworkAvailable = true;
    QMRegionPtr selectedRegion;
    QMRegionList regions;
    ConnectionManager* cm = nullptr;
    ServerChooser* serverChooser = nullptr;
    StatusItem* statusItem = nullptr;
    StatusImages images;
    SshServerList sshServers;

    void applicationDidFinishLaunching();
    void applicationWillTerminate() {}
    void setButtonsEnable(bool enabled);
    void windowClosed();
    void initDefaultSettings();
    void popupSelected(int index);
    void quit();
    void terminateTasks();
    void loadServerInfo(std::function<void()> then);

    // Login and supervision of the tunnel.
    void loginButtonClicked();
    void startLogin();
    void loginFailed();
    void sshConnected();
    void sshDisconnected();
    void reconnectCurrentServer();
    void reconnectServer(const SshServerPtr& server);

    // The status item, the browser, the network watch and the menu's commands.
    void initStatusbar();
    void updateStatusbar(bool connected);
    void updateServerMenu();
    void showSshServers(const SshServerList& servers);
    void checkNetworkSpeed();
    void sendLog();
    void startChrome();
    void chromeTerminated();
    void networkStatusChanged(bool available);

    // What the tunnel really is, whatever the picture shows while a re-measurement runs.
    ConnectionState connectionState() const { return m_connection; }
    ChromeLauncher* browser() const { return m_browser; }
    NetworkWatch* networkWatch() const { return m_networkWatch; }

    bool isStartupFinished() const { return m_startupFinished; }
    const ServiceEndpoints& endpoints() const { return m_services.endpoints; }

Q_SIGNALS:
    void startupFinished();
    void shutdownFinished();

private:
    void fillRegionPopup();
    void saveLoginSettings(std::function<void()> then);
    void continueLogin(const SshServerList& measured);
    void endLoginAttempt();
    // Back to the login window's controls, after the alert that says why.
    void failLogin(const AlertSpec& alert);
    void observeTunnel();
    void setConnection(ConnectionState state);
    void showConnectionState();
    void showProgress(const QString& text, int value, int maximum);

    Services m_services;
    ServerInfoClient* m_serverInfo = nullptr;
    ChromeLauncher* m_browser = nullptr;
    NetworkWatch* m_networkWatch = nullptr;
    LogUpload* m_logUpload = nullptr;
    QTimer m_reconnectTimer;
    ConnectionState m_connection = ConnectionState::Disconnected;
    bool m_startupFinished = false;
    bool m_terminating = false;
    bool m_loginRefused = false;
    bool m_uploadingLog = false;
};

} // namespace qm
