#pragma once

#include "app/AppConstants.h"
#include "directory/ServiceEndpoints.h"
#include "model/QMRegion.h"
#include "model/SshServer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qm {

class AlertPresenter;
class HttpClient;
class LoginWindow;
class PasswordStore;
class ServerInfoClient;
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

    bool isStartupFinished() const { return m_startupFinished; }
    const ServiceEndpoints& endpoints() const { return m_services.endpoints; }

Q_SIGNALS:
    void startupFinished();
    void shutdownFinished();

private:
    void fillRegionPopup();
    void saveLoginSettings(std::function<void()> then);

    Services m_services;
    ServerInfoClient* m_serverInfo = nullptr;
    bool m_startupFinished = false;
    bool m_terminating = false;
};

} // namespace qm
