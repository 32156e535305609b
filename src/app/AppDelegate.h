#pragma once

#include "directory/ServiceEndpoints.h"
#include "model/ConnectionState.h"
#include "model/QMConstants.h"
#include "model/SshServer.h"
#include "platform/NoticeKind.h"
#include "platform/ToolPaths.h"
#include "session/LoginSession.h"
#include "session/LoginSettings.h"
#include "statusbar/StatusImages.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace qm {

class AlertPresenter;
struct AlertSpec;
class ChromeLauncher;
class DesktopNotifier;
class HttpClient;
class LogUpload;
class LoginWindow;
class NetworkWatch;
class PasswordStore;
class ReachabilityProbe;
class StatusItem;
class UserDefaults;

// The application's one controller: it wires the login window, the status item, the browser and
// the log upload to the login session, and runs start-up and shut-down.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Services {
        UserDefaults* defaults = nullptr;
        PasswordStore* passwords = nullptr;
        AlertPresenter* alerts = nullptr;
        HttpClient* http = nullptr;
        ServiceEndpoints endpoints = ServiceEndpoints::defaults();
        ToolPaths tools;
        // Ends the application once shut-down is done; tests put their own.
        std::function<void()> quitApplication;
        // The network probe; the real one asks for a route to the probe host.
        std::function<ReachabilityProbe*()> makeProbe;
        LoginSession::Options session;
        // How long the browser may take to close at quit before it is killed.
        int browserCloseBoundMs = 5000;
        // Run the tools once with a version flag at start; tests with stand-in tools leave it off.
        bool checkTools = true;
        qint64 noticeIntervalMs = 30000;
    };

    AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void setButtonsEnable(bool enabled);
    void windowClosed();
    void popupSelected(int index);
    void quit();
    void terminateTasks();

    void loginButtonClicked();
    // The status item, the browser, the network watch and the menu's commands.
    void initStatusbar();
    void updateStatusbar(bool connected);
    void updateServerMenu();
    void checkNetworkSpeed();
    void sendLog();
    void startChrome();
    void chromeTerminated();
    void networkStatusChanged(bool available);

    LoginSession* session() const { return m_session; }
    LoginWindow* window() const { return m_window; }
    StatusItem* statusItem() const { return m_statusItem; }
    ChromeLauncher* browser() const { return m_browser; }
    NetworkWatch* networkWatch() const { return m_networkWatch; }
    DesktopNotifier* notifier() const { return m_notifier; }
    // The start-up tool check has answered; a missing tunnel or copy tool keeps the login off.
    bool areToolsChecked() const { return m_toolsChecked; }
    bool isLoginBlocked() const { return m_loginBlocked; }
    bool isStartupFinished() const { return m_startupFinished; }
    const ServiceEndpoints& endpoints() const { return m_services.endpoints; }

Q_SIGNALS:
    void startupFinished();
    void shutdownFinished();
    // The keyring has answered the start-up read, or given up.
    void savedPasswordRead();

private:
    void wireSession();
    void fillRegionPopup();
    void saveLoginSettings(std::function<void()> then);
    // Back to the login window's controls, after the alert that says why.
    void failLogin(const AlertSpec& alert);
    void showConnectionState();
    void sessionStateChanged(ConnectionState state);
    void speedMeasured(const SshServerPtr& server);
    void sshConnected();
    // Desktop notices for what happens while the window is hidden.
    void wireNotices();
    void notice(NoticeKind kind, const QString& relayName = {});
    // Start-up check of the tools; `then` runs once it has answered.
    void checkTools(std::function<void()> then);
    void startupStepDone();
    void chromeFailedToStart(const QString& error);

    Services m_services;
    QPointer<LoginWindow> m_window;
    LoginSettings m_settings;
    LoginSession* m_session = nullptr;
    ChromeLauncher* m_browser = nullptr;
    NetworkWatch* m_networkWatch = nullptr;
    LogUpload* m_logUpload = nullptr;
    DesktopNotifier* m_notifier = nullptr;
    StatusItem* m_statusItem = nullptr;
    StatusImages m_images;
    bool m_passwordLoaded = false;
    bool m_startupFinished = false;
    bool m_directoryLoaded = false;
    bool m_toolsChecked = false;
    bool m_loginBlocked = false;
    QString m_dataDirProblem; // the data directory is not ours or not private: no login
    bool m_terminating = false;
    bool m_uploadingLog = false;
};

} // namespace qm
