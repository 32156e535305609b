#pragma once

#include "directory/ServerInfo.h"
#include "directory/ServiceEndpoints.h"
#include "model/ConnectionState.h"
#include "model/QMConstants.h"
#include "model/QMRegion.h"
#include "model/SshServer.h"
#include "platform/LoginSecret.h"
#include "platform/ToolPaths.h"
#include "session/LoginFailure.h"
#include "session/ReconnectionRule.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qm {

class ConnectionManager;
class HttpClient;
class NetworkWatch;
class ReachabilityProbe;
class ProxyFront;
class RouteChangeWatch;
class SleepWatch;
class UserDefaults;
class ServerChooser;
class ServerInfoClient;

// One login: the credentials, the directory, the selected region, the speed tester and the tunnel
// manager of the latest login, the retry count and what the tunnel is. It runs the road from the
// credentials to a live tunnel and supervises that tunnel; it shows nothing itself.
class LoginSession : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Tests shorten the waits.
        int retryIntervalMs = int(QMConstants::RETRY_INTERVAL * 1000);
        // Losses in a row after which the reconnection gives up.
        int maxConnectionRetry = QMConstants::MAX_CONNECTION_RETRY;
        int chooserTickMs = 1000;
        // The browser's proxy port (0: any free one) and how long its connections wait for a tunnel.
        quint16 proxyPort = quint16(QMConstants::FORWARD_PORT.toUInt());
        int proxyWaitMs = 20000;
        // How long a replaced tunnel may finish what it carries before it is ended.
        int drainMs = 30000;
        // Where the last relay is kept for a quick start; null: nowhere (no quick start).
        UserDefaults* settings = nullptr;
        // The network watch's probe; empty: a route to the service's probe host.
        std::function<ReachabilityProbe*()> makeProbe;
    };

    LoginSession(const ToolPaths& tools, HttpClient* http, const ServiceEndpoints& endpoints, Options options,
                 QObject* parent = nullptr);
    ~LoginSession() override;

    // The directory: fetched once without credentials, else the built-in one; `then` runs either way.
    void loadServerInfo(std::function<void()> then);
    void initDefaultSettings();
    const QMRegionList& regions() const { return m_directory.regions; }
    const SshServerList& sshServers() const { return m_directory.servers; }
    // Empty until a directory has loaded.
    std::optional<QString> remoteFileName() const;
    const std::optional<QString>& authCode() const { return m_directory.authCode; }
    // Why the service's directory could not be fetched (DNS, TLS) when the built-in one is in use.
    AlertCause directoryFailure() const { return m_directoryFailure; }
    int indexOfRegion(const QString& name) const;
    QStringList regionNames() const;
    // The pop-up's start: the saved region while it is still offered, else the first; -1 without regions.
    int regionIndexFor(const std::optional<QString>& savedName) const;
    // Null when `index` is out of range.
    QMRegionPtr regionAt(int index) const;

    // Trims the credentials, drops duplicate relays, measures them all, keeps the relays of `region`,
    // ranks them by speed and connects the fastest. With the deployment's quick start, a tunnel to the
    // last session's relay opens at once beside the speed test when that relay is still offered in
    // `region` with the key its tools accepted; the speed test's choice then takes the route over
    // without breaking it. False when the credentials are refused at once
    // (loginFailed has then been emitted) or the session is ending. The password stays with this
    // login only: it is handed to each copy and tunnel tool start and forgotten when the login fails
    // or the run ends.
    bool startLogin(const QString& id, const QString& password, const QMRegionPtr& region);
    // The menu's re-measurement; false when no login has measured yet.
    bool checkNetworkSpeed(std::function<void()> done);
    // The menu's relay choice. While a tunnel carries, it keeps carrying until the new one has
    // completed; its connections then finish on it.
    void reconnectServer(const SshServerPtr& server);
    void networkStatusChanged(bool available);

    // Shut-down, in the order the children should end: nothing may reconnect or log in after
    // stopSupervision(). False when the shut-down had begun already.
    bool stopSupervision();
    bool isEnding() const { return m_ending; }
    void terminateTunnel();
    void terminateMeasurement();

    const std::optional<QString>& userId() const { return m_userId; }
    ConnectionState connectionState() const { return m_connection; }
    int retry() const { return m_retry; }
    bool isFirstConnection() const { return m_isFirstConnection; }
    bool isNetworkAvailable() const { return m_isNetworkAvailable; }
    ConnectionManager* connectionManager() const { return m_cm.get(); }
    // The region the latest login was started with.
    QMRegionPtr loginRegion() const { return m_loginRegion; }
    // Held from the first login's connect step until the session ends.
    ProxyFront* proxyFront() const { return m_front; }
    quint16 proxyPort() const;
    ServerChooser* serverChooser() const { return m_serverChooser.get(); }
    // Its answers reach networkStatusChanged(); it is started by whoever shows the first connection.
    NetworkWatch* networkWatch() const { return m_networkWatch; }
    SshServerPtr currentServer() const;
    // The current relay's display name (its host without one); empty before any tunnel.
    QString currentServerName() const;

Q_SIGNALS:
    void stateChanged(qm::ConnectionState state);
    // Each tick of the speed test's wait, and each speed as it arrives.
    void progress(int secondsElapsed, int maxSeconds);
    void speedMeasured(const qm::SshServerPtr& server);
    // While a relay's copy runs: the share copied so far (0.0 to 1.0).
    void copyProgress(qm::SshServer* server, double fraction);
    // Before the first completed tunnel only, once: the login ends here and the user is told why.
    void loginFailed(const qm::LoginFailure& failure);
    void firstConnection();
    // The list or the speeds of the relays changed as a whole.
    void relaysChanged();

private:
    void continueLogin(const SshServerList& measured);
    // The last session's relay when a quick start may go there, else null.
    SshServerPtr quickStartRelay() const;
    void startQuickTunnel(const SshServerPtr& relay);
    void quickTunnelFailed();
    void rememberRelay();
    void observeTunnel();
    // The current tunnel stays up beside the next one, outside the reconnection rule.
    void keepWhileMoving();
    void tunnelDrained(quint16 port);
    void sshConnected();
    void tunnelRefusedLogin();
    // No relay could be reached; the cause is worked out from what this login met.
    void failUnreachable(bool portTaken = false);
    void fail(const LoginFailure& failure);
    void sshDisconnected();
    void tunnelSilent(quint16 port, qint64 silentMs);
    void watchSleepAndRoutes();
    void reconnectCurrentServer();
    void forgetPassword();
    void setConnection(ConnectionState state);

    ToolPaths m_tools;
    HttpClient* m_http;
    ServiceEndpoints m_endpoints;
    Options m_options;
    ReconnectionRule m_rule;
    ServerInfoClient* m_serverInfo = nullptr;

    std::optional<QString> m_userId;
    // The one copy, from startLogin until the login fails or the run ends; every copy and tunnel
    // start reads it through this handle.
    LoginSecretPtr m_password;
    // Fetched or built in; its relays' speeds change with each measurement.
    ServerInfo m_directory;
    bool m_directoryLoaded = false;
    QMRegionPtr m_loginRegion;
    AlertCause m_directoryFailure = AlertCause::Unknown;
    std::unique_ptr<ServerChooser> m_serverChooser;
    std::unique_ptr<ConnectionManager> m_cm;
    // Replaced tunnels, by forward port: carrying until the next one completes, then finishing
    // their connections.
    std::map<quint16, std::unique_ptr<ConnectionManager>> m_replaced;
    ProxyFront* m_front = nullptr;
    NetworkWatch* m_networkWatch = nullptr;
    // From the first completed tunnel on: a wake or a changed route makes the tunnel prove itself.
    SleepWatch* m_sleepWatch = nullptr;
    RouteChangeWatch* m_routeWatch = nullptr;
    QTimer m_reconnectTimer;
    ConnectionState m_connection = ConnectionState::Disconnected;
    int m_retry = 0;
    bool m_isFirstConnection = true;
    bool m_isNetworkAvailable = true;
    bool m_loginRefused = false;
    // The tunnel on its way is the quick start's: its end is no failed login.
    bool m_quickTunnel = false;
    bool m_supervising = true;
    bool m_ending = false;
};

} // namespace qm
