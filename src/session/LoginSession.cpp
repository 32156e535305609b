#include "session/LoginSession.h"

#include "chooser/PinnedRelays.h"
#include "chooser/ServerChooser.h"
#include "directory/BuiltInDirectory.h"
#include "directory/ServerInfoClient.h"
#include "model/ServerListing.h"
#include "netwatch/NetworkWatch.h"
#include "netwatch/RouteChangeWatch.h"
#include "netwatch/RouteProbe.h"
#include "platform/QMLogger.h"
#include "platform/SleepWatch.h"
#include "session/LastRelay.h"
#include "tunnel/ConnectionManager.h"
#include "tunnel/ProxyFront.h"

#include <QFileInfo>

#include <algorithm>

namespace qm {

LoginSession::LoginSession(const ToolPaths& tools, HttpClient* http, const ServiceEndpoints& endpoints, Options options,
                           QObject* parent)
    : QObject(parent)
    , m_tools(tools)
    , m_http(http)
    , m_endpoints(endpoints)
    , m_options(options)
    , m_rule(options.maxConnectionRetry)
{
    m_serverInfo = new ServerInfoClient(m_http, m_endpoints, this);
    m_front = new ProxyFront(m_options.proxyPort, this);
    m_front->setWaitMs(m_options.proxyWaitMs);
    m_front->setDrainMs(m_options.drainMs);
    connect(m_front, &ProxyFront::tunnelSilent, this, &LoginSession::tunnelSilent);
    connect(m_front, &ProxyFront::drained, this, &LoginSession::tunnelDrained);
    m_networkWatch =
        new NetworkWatch(m_options.makeProbe ? m_options.makeProbe() : new RouteProbe(m_endpoints.probeHost), this);
    connect(m_networkWatch, &NetworkWatch::networkStatusChanged, this, &LoginSession::networkStatusChanged);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &LoginSession::reconnectCurrentServer);
}

LoginSession::~LoginSession()
{
    // While this session is still whole: what the tunnel manager says on its way out reaches a
    // complete receiver.
    m_replaced.clear();
    m_cm.reset();
    m_serverChooser.reset();
}

void LoginSession::loadServerInfo(std::function<void()> then)
{
    // Before any login: the directory is asked for without credentials.
    m_serverInfo->load(std::nullopt, std::nullopt, [this, then](std::optional<ServerInfo> info) {
        m_directoryFailure = info ? AlertCause::Unknown : m_serverInfo->failureCause();
        if (info) {
            m_directory = std::move(*info);
        } else {
            QM_LOG_AS("loadServerInfo", QStringLiteral("Any cert servers have no response. Use the default servers."));
            initDefaultSettings();
        }
        m_directory.servers = PinnedRelays::keep(m_tools, m_directory.servers);
        m_directoryLoaded = true;
        Q_EMIT relaysChanged();
        then();
    });
}

void LoginSession::initDefaultSettings()
{
    QM_LOG(QStringLiteral("initDefaultSettings is invoked."));
    m_directory = BuiltInDirectory::make(m_endpoints.relayHosts);
    m_directoryLoaded = true;
}

std::optional<QString> LoginSession::remoteFileName() const
{
    return m_directoryLoaded ? std::optional(m_directory.remoteFileName) : std::nullopt;
}

int LoginSession::indexOfRegion(const QString& name) const
{
    for (int i = 0; i < m_directory.regions.size(); ++i) {
        if (m_directory.regions.at(i)->name() == name) {
            return i;
        }
    }
    return -1;
}

QStringList LoginSession::regionNames() const
{
    QStringList names;
    for (const QMRegionPtr& region : m_directory.regions) {
        names << region->name().value_or(QString());
    }
    return names;
}

int LoginSession::regionIndexFor(const std::optional<QString>& savedName) const
{
    const int saved = savedName ? indexOfRegion(*savedName) : -1;
    return saved >= 0 ? saved : (m_directory.regions.isEmpty() ? -1 : 0);
}

QMRegionPtr LoginSession::regionAt(int index) const
{
    return index >= 0 && index < m_directory.regions.size() ? m_directory.regions.at(index) : nullptr;
}

quint16 LoginSession::proxyPort() const
{
    return m_front->port();
}

SshServerPtr LoginSession::currentServer() const
{
    return m_cm ? m_cm->getCurrentServer() : nullptr;
}

QString LoginSession::currentServerName() const
{
    const SshServerPtr current = currentServer();
    return current ? current->name().value_or(current->host()) : QString();
}

bool LoginSession::startLogin(const QString& id, const QString& password, const QMRegionPtr& region)
{
    if (m_ending) {
        return false;
    }
    QM_LOG(QStringLiteral("startLogin is invoked."));
    m_userId = id.trimmed();
    forgetPassword();
    m_password = LoginSecret::make(password.trimmed());
    m_loginRegion = region;
    // The id goes into the tools' last argument: one that reads as an option is no login id.
    if (m_userId->isEmpty() || m_userId->startsWith(QLatin1Char('-'))) {
        QM_LOG(QStringLiteral("The login id is empty or starts with \"-\"; no login is tried."));
        fail({LoginFailure::Kind::Refused});
        return false;
    }

    SshServerList unique;
    for (const SshServerPtr& server : std::as_const(m_directory.servers)) {
        const bool seen = std::any_of(unique.cbegin(), unique.cend(),
                                      [&server](const SshServerPtr& kept) { return kept->isSameServer(*server); });
        if (!seen) {
            unique.append(server);
        }
    }
    m_directory.servers = unique;
    showSshServers(m_directory.servers);
    QM_LOG(QStringLiteral("Choosing server..."));

    // A new login ends what the previous one left running; nothing of it may drive this one.
    m_front->withdrawTarget();
    m_replaced.clear();
    m_cm.reset();
    m_loginRefused = false;
    m_quickTunnel = false;
    m_supervising = true;
    if (const SshServerPtr relay = quickStartRelay()) {
        startQuickTunnel(relay);
    }
    m_serverChooser = std::make_unique<ServerChooser>(m_tools, *m_userId, m_password, m_directory.remoteFileName,
                                                      m_http, m_endpoints.speedReportUrl());
    m_serverChooser->setTickInterval(m_options.chooserTickMs);
    ServerChooser* chooser = m_serverChooser.get();
    connect(chooser, &ServerChooser::waitProgress, this, &LoginSession::progress);
    connect(chooser, &ServerChooser::copyProgress, this, &LoginSession::copyProgress);
    connect(chooser, &ServerChooser::speedMeasured, this, [this](const SshServerPtr& server) {
        if (m_supervising) {
            Q_EMIT speedMeasured(server);
        }
    });
    m_serverChooser->checkNetworkSpeed(m_directory.servers, [this, chooser](const SshServerList& result) {
        if (chooser == m_serverChooser.get()) {
            continueLogin(result);
        }
    });
    return true;
}

void LoginSession::continueLogin(const SshServerList& measured)
{
    if (!m_supervising) {
        return; // the run is ending: no tunnel starts
    }
    m_directory.servers = measured;
    SshServerList candidates;
    for (const SshServerPtr& server : std::as_const(m_directory.servers)) {
        // A relay whose key changed would be refused by the tunnel as well; say so once, and skip it.
        if (server->hostKeyChanged()) {
            QM_LOG(QStringLiteral("Leaving out ") + server->host() + QStringLiteral(": its host key has changed."));
            continue;
        }
        for (const QMRegionPtr& region : server->regions().value_or(QMRegionList())) {
            if (m_loginRegion && region == m_loginRegion) {
                candidates.append(server);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SshServerPtr& a, const SshServerPtr& b) { return a->speed() > b->speed(); });
    QM_LOG(QStringLiteral("--- filteredServers ---"));
    showSshServers(candidates);

    if (candidates.isEmpty() && !m_isFirstConnection) {
        QM_LOG(QStringLiteral("No relay server serves the selected region; the quick start's tunnel stays."));
        return;
    }
    if (candidates.isEmpty()) {
        m_quickTunnel = false;
        m_cm.reset();
        QM_LOG(QStringLiteral("No relay server serves the selected region."));
        failUnreachable();
        return;
    }
    // The browser will be told this port; from here on it is ours, so no other program can take it
    // while tunnels come and go.
    if (!m_front->listen()) {
        QM_LOG(QStringLiteral("Cannot listen on 127.0.0.1:%1: %2").arg(m_front->port()).arg(m_front->errorString()));
        failUnreachable(true);
        return;
    }
    const SshServerPtr chosen = candidates.first();
    if (m_cm) {
        // A quick start went ahead of the speed test.
        const SshServerPtr quick = m_cm->getCurrentServer();
        if (quick && quick->isSameServer(*chosen)) {
            QM_LOG(QStringLiteral("The speed test chose ") + chosen->name().value_or(chosen->host()) +
                   QStringLiteral(", the quick start's relay; the route stays."));
            if (m_quickTunnel) {
                // Still on its way: from here on it is the login's own tunnel.
                m_quickTunnel = false;
                connect(m_cm.get(), &ConnectionManager::loginFailed, this, &LoginSession::tunnelRefusedLogin,
                        Qt::SingleShotConnection);
            }
            return;
        }
        if (!m_isFirstConnection) {
            reconnectServer(chosen);
            return;
        }
        // Not completed yet: the speed test's choice replaces it.
        m_quickTunnel = false;
        m_cm.reset();
    }
    m_front->expectTunnel();
    if (m_connection != ConnectionState::Connecting) {
        setConnection(ConnectionState::Connecting);
    }
    m_cm = std::make_unique<ConnectionManager>(m_tools, *m_userId, m_password);
    observeTunnel();
    m_cm->connect(chosen);
}

SshServerPtr LoginSession::quickStartRelay() const
{
    if (!m_endpoints.quickStart || !m_options.settings || !m_loginRegion) {
        return nullptr;
    }
    const std::optional<LastRelay::Relay> last = LastRelay(m_options.settings).load();
    if (!last) {
        return nullptr;
    }
    for (const SshServerPtr& server : std::as_const(m_directory.servers)) {
        if (server->host() != last->host || server->port() != last->port ||
            !server->regions().value_or(QMRegionList()).contains(m_loginRegion)) {
            continue;
        }
        if (server->hostKeyChanged() || LastRelay::acceptedKey(m_tools, last->host, last->port) != last->hostKey) {
            QM_LOG(QStringLiteral("No quick start: the host key of ") + last->host +
                   QStringLiteral(" is not the one accepted last time."));
            return nullptr;
        }
        return server;
    }
    QM_LOG(QStringLiteral("No quick start: ") + last->host + QLatin1Char(':') + last->port +
           QStringLiteral(" is not offered in the selected region."));
    return nullptr;
}

void LoginSession::startQuickTunnel(const SshServerPtr& relay)
{
    // The speed test's road tells the user when the port is taken.
    if (!m_front->listen()) {
        return;
    }
    QM_LOG(QStringLiteral("Quick start: connecting to ") + relay->name().value_or(relay->host()) +
           QStringLiteral(", the last session's relay, beside the speed test."));
    m_front->expectTunnel();
    setConnection(ConnectionState::Connecting);
    m_quickTunnel = true;
    m_cm = std::make_unique<ConnectionManager>(m_tools, *m_userId, m_password);
    observeTunnel();
    m_cm->connect(relay);
}

void LoginSession::quickTunnelFailed()
{
    QM_LOG(QStringLiteral("The quick start's tunnel ended before it completed; the speed test's choice follows."));
    m_quickTunnel = false;
    m_cm.reset();
}

void LoginSession::rememberRelay()
{
    const SshServerPtr server = currentServer();
    if (m_options.settings && server) {
        LastRelay(m_options.settings)
            .save({server->host(), server->port(), LastRelay::acceptedKey(m_tools, server->host(), server->port())});
    }
}

void LoginSession::observeTunnel()
{
    ConnectionManager* cm = m_cm.get();
    connect(cm, &ConnectionManager::sshConnectionCompleted, this, &LoginSession::sshConnected);
    connect(cm, &ConnectionManager::sshDisconnected, this, &LoginSession::sshDisconnected);
    connect(cm, &ConnectionManager::forwardReady, m_front, &ProxyFront::setTarget);
    connect(cm, &ConnectionManager::forwardWithdrawn, this, [this, cm] { m_front->endTunnel(cm->forwardPort()); });
    // Only the first refusal counts; the tool's end follows it. The quick start's is no failed login:
    // the speed test's road says what is wrong.
    if (!m_quickTunnel) {
        connect(cm, &ConnectionManager::loginFailed, this, &LoginSession::tunnelRefusedLogin, Qt::SingleShotConnection);
    }
}

void LoginSession::keepWhileMoving()
{
    ConnectionManager* old = m_cm.get();
    const quint16 port = old->forwardPort();
    QObject::disconnect(old, nullptr, this, nullptr);
    QObject::disconnect(old, nullptr, m_front, nullptr);
    // Its end is no lost session: the front stops using it, nothing reconnects.
    connect(old, &ConnectionManager::forwardWithdrawn, this, [this, port] { m_front->endTunnel(port); });
    connect(old, &ConnectionManager::sshDisconnected, this, [this, port] { m_replaced.erase(port); });
    m_replaced[port] = std::move(m_cm);
    m_cm = std::make_unique<ConnectionManager>(m_tools, *m_userId, m_password);
    observeTunnel();
}

void LoginSession::tunnelDrained(quint16 port)
{
    const auto it = m_replaced.find(port);
    if (it == m_replaced.end()) {
        return;
    }
    const SshServerPtr server = it->second->getCurrentServer();
    QM_LOG(QStringLiteral("The replaced tunnel to %1 carries nothing more; ending it.")
               .arg(server ? server->name().value_or(server->host()) : QString()));
    m_replaced.erase(it);
}

void LoginSession::tunnelRefusedLogin()
{
    if (!m_supervising || !m_isFirstConnection) {
        return;
    }
    // The tool's end follows; it must not tell the user a second, misleading reason.
    m_loginRefused = true;
    m_front->closeWaiting();
    setConnection(ConnectionState::Disconnected);
    fail({LoginFailure::Kind::Refused});
}

void LoginSession::fail(const LoginFailure& failure)
{
    // A failed login keeps no password: the next one brings its own.
    forgetPassword();
    Q_EMIT loginFailed(failure);
}

void LoginSession::failUnreachable(bool portTaken)
{
    LoginFailure failure;
    const QFileInfo tunnelTool(m_tools.radu);
    const bool keyChanged = std::any_of(m_directory.servers.cbegin(), m_directory.servers.cend(),
                                        [](const SshServerPtr& server) { return server && server->hostKeyChanged(); });
    if (!tunnelTool.isFile() || !tunnelTool.isExecutable()) {
        failure = {LoginFailure::Kind::Unreachable, AlertCause::ToolMissing, QStringLiteral("plink"),
                   QStringLiteral("putty-tools")};
    } else if (keyChanged) {
        failure.cause = AlertCause::HostKeyChanged;
    } else if (portTaken) {
        failure.cause = AlertCause::ForwardPortTaken;
        failure.argument = QString::number(proxyPort());
    } else {
        // Without the service's directory the relays are the built-in ones; the same network fault may
        // keep them out of reach too.
        failure.cause = m_directoryFailure;
    }
    fail(failure);
}

void LoginSession::sshConnected()
{
    if (!m_supervising) {
        return;
    }
    m_retry = 0;
    m_quickTunnel = false;
    rememberRelay();
    setConnection(ConnectionState::Connected);
    if (m_isFirstConnection) {
        m_isFirstConnection = false;
        watchSleepAndRoutes();
        Q_EMIT firstConnection();
    }
}

void LoginSession::sshDisconnected()
{
    if (!m_supervising) {
        return;
    }
    if (m_quickTunnel) {
        quickTunnelFailed();
        return;
    }
    QM_LOG(QStringLiteral("sshDisconnected is inovoked."));
    if (m_isFirstConnection) {
        m_front->closeWaiting();
        if (m_serverChooser) {
            m_serverChooser->termiante();
        }
        if (m_loginRefused) {
            return; // the refusal has said it all
        }
        setConnection(ConnectionState::Disconnected);
        failUnreachable();
        return;
    }
    setConnection(ConnectionState::Disconnected);
    m_retry = m_retry + 1;
    switch (m_rule.after(m_retry)) {
    case ReconnectionRule::Action::Stop:
        m_front->closeWaiting();
        m_replaced.clear();
        return;
    case ReconnectionRule::Action::AfterInterval:
        // The wait in effect: QMConstants::RETRY_INTERVAL unless a test shortened it.
        QM_LOG(QStringLiteral("Wait for ") + QString::number(m_options.retryIntervalMs / 1000.0, 'f', 1) +
               QStringLiteral(" sec..."));
        m_reconnectTimer.start(m_options.retryIntervalMs);
        return;
    case ReconnectionRule::Action::Now:
        QM_LOG(QStringLiteral("Reconnect server. retry = ") + QString::number(m_retry));
        m_cm->connect(m_cm->getCurrentServer());
        return;
    }
}

void LoginSession::tunnelSilent(quint16 port, qint64 silentMs)
{
    // Only the current tunnel, once it has been shown; an older one's verdict comes too late.
    if (!m_supervising || m_isFirstConnection) {
        return;
    }
    const QString why = QStringLiteral("no answer through the tunnel for %1 ms").arg(silentMs);
    if (m_cm && m_cm->forwardPort() == port) {
        m_cm->declareLost(why);
    } else if (const auto it = m_replaced.find(port); it != m_replaced.end()) {
        it->second->declareLost(why); // the one still carrying while the next is made
    }
}

void LoginSession::watchSleepAndRoutes()
{
    m_sleepWatch = new SleepWatch(this);
    connect(m_sleepWatch, &SleepWatch::aboutToSleep, this,
            [] { QM_LOG_AS("SleepWatch", QStringLiteral("The system is going to sleep.")); });
    connect(m_sleepWatch, &SleepWatch::woke, this, [this](qint64 sleptMs) {
        QM_LOG_AS("SleepWatch", QStringLiteral("The system woke up after %1 ms; checking the tunnel.").arg(sleptMs));
        m_front->checkTunnel();
    });
    m_sleepWatch->start();
    m_routeWatch = new RouteChangeWatch(this);
    connect(m_routeWatch, &RouteChangeWatch::changed, this, [this] {
        QM_LOG_AS("RouteChangeWatch", QStringLiteral("The network's route or addresses changed; checking the tunnel."));
        m_front->checkTunnel();
    });
    m_routeWatch->start();
}

void LoginSession::reconnectCurrentServer()
{
    // A connection that completed, or a server the user chose, during the wait wins.
    if (m_connection == ConnectionState::Disconnected && m_cm) {
        QM_LOG(QStringLiteral("status icon is disconnected. reconnect server..."));
        m_cm->connect(m_cm->getCurrentServer());
    }
}

void LoginSession::reconnectServer(const SshServerPtr& server)
{
    if (!server || !m_cm) {
        return;
    }
    QM_LOG(server->name().value_or(QStringLiteral("nil")));
    const bool carrying = m_connection == ConnectionState::Connected;
    setConnection(ConnectionState::Connecting);
    if (carrying) {
        keepWhileMoving();
    }
    m_cm->connect(server);
}

bool LoginSession::checkNetworkSpeed(std::function<void()> done)
{
    if (!m_serverChooser) {
        return false;
    }
    m_serverChooser->checkNetworkSpeed(m_directory.servers, [this, done](const SshServerList& result) {
        m_directory.servers = result;
        Q_EMIT relaysChanged();
        done();
    });
    return true;
}

void LoginSession::networkStatusChanged(bool available)
{
    m_isNetworkAvailable = available;
    if (available) {
        // The watch polls on through shut-down; no tunnel may start once that has begun.
        if (m_supervising && m_cm && m_cm->getCurrentServer()) {
            // This tunnel takes the place of a pending retry, which would otherwise replace it
            // while it is still connecting.
            m_reconnectTimer.stop();
            m_cm->connect(m_cm->getCurrentServer());
        }
        return;
    }
    // Whatever the tunnels carry now is lost; new requests wait for the tunnel made once it is back.
    m_front->withdrawTarget();
    m_replaced.clear();
    setConnection(ConnectionState::Disconnected);
}

void LoginSession::forgetPassword()
{
    // The chooser and the tunnel manager share this one copy: no tool of theirs starts with it after.
    if (m_password) {
        m_password->forget();
        m_password.reset();
    }
}

void LoginSession::setConnection(ConnectionState state)
{
    m_connection = state;
    Q_EMIT stateChanged(state);
}

bool LoginSession::stopSupervision()
{
    const bool first = !m_ending;
    m_ending = true;
    forgetPassword();
    m_supervising = false;
    m_reconnectTimer.stop();
    m_front->closeWaiting();
    return first;
}

void LoginSession::terminateTunnel()
{
    m_replaced.clear();
    if (m_cm) {
        m_cm->terminate();
    }
}

void LoginSession::terminateMeasurement()
{
    if (m_serverChooser) {
        m_serverChooser->termiante();
    }
}

} // namespace qm
