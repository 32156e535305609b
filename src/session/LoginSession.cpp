#include "session/LoginSession.h"

#include "chooser/ServerChooser.h"
#include "directory/BuiltInDirectory.h"
#include "directory/ServerInfoClient.h"
#include "model/ServerListing.h"
#include "platform/QMLogger.h"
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
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &LoginSession::reconnectCurrentServer);
}

LoginSession::~LoginSession() = default;

void LoginSession::loadServerInfo(std::function<void()> then)
{
    m_serverInfo->load(m_userId, m_password, [this, then](std::optional<ServerInfo> info) {
        m_directoryFailure = info ? AlertCause::Unknown : m_serverInfo->failureCause();
        if (info) {
            m_directory = std::move(*info);
        } else {
            QM_LOG_AS("loadServerInfo", QStringLiteral("Any cert servers have no response. Use the default servers."));
            initDefaultSettings();
        }
        m_directoryLoaded = true;
        m_selectedRegion = m_directory.regions.isEmpty() ? nullptr : m_directory.regions.first();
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

void LoginSession::selectRegion(int index)
{
    if (index >= 0 && index < m_directory.regions.size()) {
        m_selectedRegion = m_directory.regions.at(index);
    }
}

quint16 LoginSession::proxyPort() const
{
    return m_front->port();
}

SshServerPtr LoginSession::currentServer() const
{
    return m_cm ? m_cm->getCurrentServer() : nullptr;
}

bool LoginSession::startLogin(const QString& id, const QString& password)
{
    QM_LOG(QStringLiteral("startLogin is invoked."));
    m_userId = id.trimmed();
    m_password = password.trimmed();
    // The id goes into the tools' last argument: one that reads as an option is no login id.
    if (m_userId->isEmpty() || m_userId->startsWith(QLatin1Char('-'))) {
        QM_LOG(QStringLiteral("The login id is empty or starts with \"-\"; no login is tried."));
        Q_EMIT loginFailed({LoginFailure::Kind::Refused});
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
    delete m_cm;
    m_cm = nullptr;
    delete m_serverChooser;
    m_loginRefused = false;
    m_supervising = true;
    m_serverChooser = new ServerChooser(m_tools, *m_userId, *m_password, m_directory.remoteFileName, m_http,
                                        m_endpoints.speedReportUrl(), this);
    m_serverChooser->setTickInterval(m_options.chooserTickMs);
    connect(m_serverChooser, &ServerChooser::waitProgress, this, &LoginSession::progress);
    connect(m_serverChooser, &ServerChooser::copyProgress, this, &LoginSession::copyProgress);
    connect(m_serverChooser, &ServerChooser::speedMeasured, this, [this](const SshServerPtr& server) {
        if (m_supervising) {
            Q_EMIT speedMeasured(server);
        }
    });
    const QPointer<ServerChooser> chooser = m_serverChooser;
    m_serverChooser->checkNetworkSpeed(m_directory.servers, [this, chooser](const SshServerList& result) {
        if (chooser == m_serverChooser) {
            continueLogin(result);
        }
    });
    return true;
}

void LoginSession::continueLogin(const SshServerList& measured)
{
    m_directory.servers = measured;
    SshServerList candidates;
    for (const SshServerPtr& server : std::as_const(m_directory.servers)) {
        // A relay whose key changed would be refused by the tunnel as well; say so once, and skip it.
        if (server->hostKeyChanged()) {
            QM_LOG(QStringLiteral("Leaving out ") + server->host() + QStringLiteral(": its host key has changed."));
            continue;
        }
        for (const QMRegionPtr& region : server->regions().value_or(QMRegionList())) {
            if (m_selectedRegion && region == m_selectedRegion) {
                candidates.append(server);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SshServerPtr& a, const SshServerPtr& b) { return a->speed() > b->speed(); });
    QM_LOG(QStringLiteral("--- filteredServers ---"));
    showSshServers(candidates);

    if (candidates.isEmpty()) {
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
    m_front->expectTunnel();
    setConnection(ConnectionState::Connecting);
    m_cm = new ConnectionManager(m_tools, *m_userId, *m_password, this);
    observeTunnel();
    m_cm->connect(candidates.first());
}

void LoginSession::observeTunnel()
{
    connect(m_cm, &ConnectionManager::sshConnectionCompleted, this, &LoginSession::sshConnected);
    connect(m_cm, &ConnectionManager::sshDisconnected, this, &LoginSession::sshDisconnected);
    connect(m_cm, &ConnectionManager::forwardReady, m_front, &ProxyFront::setTarget);
    connect(m_cm, &ConnectionManager::forwardWithdrawn, m_front, &ProxyFront::withdrawTarget);
    // Only the first refusal counts; the tool's end follows it.
    connect(m_cm, &ConnectionManager::loginFailed, this, &LoginSession::tunnelRefusedLogin, Qt::SingleShotConnection);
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
    Q_EMIT loginFailed({LoginFailure::Kind::Refused});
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
    Q_EMIT loginFailed(failure);
}

void LoginSession::sshConnected()
{
    if (!m_supervising) {
        return;
    }
    m_retry = 0;
    setConnection(ConnectionState::Connected);
    if (m_isFirstConnection) {
        m_isFirstConnection = false;
        Q_EMIT firstConnection();
    }
}

void LoginSession::sshDisconnected()
{
    if (!m_supervising) {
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
    setConnection(ConnectionState::Connecting);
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
    // Whatever the tunnel carries now is lost; new requests wait for the tunnel made once it is back.
    m_front->withdrawTarget();
    setConnection(ConnectionState::Disconnected);
}

void LoginSession::setConnection(ConnectionState state)
{
    m_connection = state;
    Q_EMIT stateChanged(state);
}

void LoginSession::stopSupervision()
{
    m_supervising = false;
    m_reconnectTimer.stop();
    m_front->closeWaiting();
}

void LoginSession::terminateTunnel()
{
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
