#pragma once

#include "app/AppServices.h"
#include "model/ConnectionState.h"
#include "model/SshServer.h"
#include "session/LoginSettings.h"
#include "statusbar/StatusImages.h"

#include <QObject>
#include <QPointer>

namespace qm {

struct AlertContent;
class BrowserSupervision;
class ChromeLauncher;
class DesktopNotifier;
class LogUpload;
class LoginWindow;
class NetworkWatch;
class RunShutdown;
class SessionNotices;
class StartupGate;
class StatusItem;

// The application's controller: it maps what the session, the start-up gate and the browser's
// supervision report onto the login window, the status item, alerts and notices, and hands the
// user's requests back to them.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Services = AppServices;

    AppDelegate(LoginWindow* loginWindow, Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void setButtonsEnable(bool enabled);
    void windowClosed();
    void popupSelected(int index);
    void quit();
    void terminateTasks();

    void loginButtonClicked();
    void initStatusbar();
    void updateStatusbar(bool connected);
    void updateServerMenu();
    void checkNetworkSpeed();
    void sendLog();
    void startChrome();
    void chromeTerminated();
    void networkStatusChanged(bool available);

    LoginSession* session() const { return m_session; }
    StartupGate* startupGate() const { return m_gate; }
    // The region the pop-up shows: the next login's.
    QMRegionPtr selectedRegion() const;
    StatusItem* statusItem() const { return m_statusItem; }
    ChromeLauncher* browser() const;
    NetworkWatch* networkWatch() const;
    DesktopNotifier* notifier() const { return m_notifier; }

Q_SIGNALS:
    void startupFinished();
    void shutdownFinished();
    // The keyring has answered the start-up read, or given up.
    void savedPasswordRead();

private:
    void wireSession();
    void wireNotices();
    void startupOpened();
    void sessionStateChanged(ConnectionState state);
    void speedMeasured(const SshServerPtr& server);
    void sshConnected();
    // None once the application is ending.
    void alert(const AlertContent& content);

    Services m_services;
    QPointer<LoginWindow> m_window;
    LoginSettings m_settings;
    LoginSession* m_session;
    StartupGate* m_gate;
    BrowserSupervision* m_browser;
    RunShutdown* m_shutdown;
    SessionNotices* m_notices = nullptr;
    LogUpload* m_logUpload;
    DesktopNotifier* m_notifier;
    StatusItem* m_statusItem = nullptr;
    StatusImages m_images;
};

} // namespace qm
