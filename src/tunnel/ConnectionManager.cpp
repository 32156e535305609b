#include "tunnel/ConnectionManager.h"

#include "diagnostics/QMEnv.h"
#include "model/Endpoint.h"
#include "model/QMConstants.h"
#include "platform/ChildProcess.h"
#include "platform/QMLogger.h"
#include "platform/ToolProfile.h"
#include "tunnel/PortOwnership.h"

#include <QTcpServer>

#include <algorithm>
#include <memory>

namespace qm {

namespace {

enum Marker { StoreKey, UpdateKey, LastLogin, AccessDenied, UsingUsername, Banner };

const QList<QByteArray>& markers()
{
    // Same order as Marker. plink asks about the host key before anything of the login: once it
    // names the user or shows the relay's banner, the question is past, and a "Store key" in what
    // the relay sends from then on is the relay's text, not the tool's question.
    static const QList<QByteArray> list{"Store key",     "Update cached key?", "Last login",
                                        "Access denied", "Using username",     "Pre-authentication banner"};
    return list;
}

// plink: a line end at the changed-host-key question abandons the connection ("y" would trust the
// new key, "n" would connect once anyway).
const QByteArray kCancelAnswer("\n");
constexpr int kKillGraceMs = 2000;
// plink listens on the forward port before it opens the shell, so the listener is normally there
// by "Last login"; allow a short grace before calling it missing.
constexpr int kPortCheckIntervalMs = 50;
constexpr int kPortChecks = 20;

// A loopback port nobody holds at this moment; the tool binds it a moment later. Should another
// program get there first, the completion check sees it and the tunnel is not used.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

ConnectionManager::ConnectionManager(const ToolPaths& tools, const QString& userId, const QString& password,
                                     QObject* parent)
    : ConnectionManager(tools, userId, LoginSecret::make(password), parent)
{
}

ConnectionManager::ConnectionManager(const ToolPaths& tools, const QString& userId, LoginSecretPtr password,
                                     QObject* parent)
    : QObject(parent)
    , m_tools(tools)
    , m_userId(userId)
    , m_password(std::move(password))
    , m_scanner(markers())
    , m_decoder(QStringDecoder::Utf8)
{
    m_loginTimer.setSingleShot(true);
    m_portTimer.setInterval(kPortCheckIntervalMs);
    QObject::connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        endTool(QStringLiteral("radu showed neither a login nor a refusal within %1 ms").arg(m_loginTimeoutMs));
    });
    QObject::connect(&m_portTimer, &QTimer::timeout, this, &ConnectionManager::checkForwardPort);
}

ConnectionManager::~ConnectionManager()
{
    // The tools get the terminate request now and are reaped by the event loop; nothing of theirs
    // reaches this object any more.
    QList<ChildProcess*> tools = m_retired;
    if (m_task) {
        closeOutputLog();
        tools.append(m_task);
    }
    for (ChildProcess* tool : std::as_const(tools)) {
        tool->dispose(kKillGraceMs);
    }
}

qint64 ConnectionManager::toolPid() const
{
    return m_task && m_task->isRunning() ? m_task->pid() : 0;
}

void ConnectionManager::connect(const SshServerPtr& server)
{
    m_currentServer = server;
    ++m_attempt;
    m_loginTimer.stop();
    m_portTimer.stop();
    withdrawForward();
    if (m_task) {
        closeOutputLog();
        retire(m_task);
        m_task = nullptr;
    }
    // Each tunnel forwards a port of its own, so the next one need not wait for the last to let go.
    startTool();
}

void ConnectionManager::terminate()
{
    switch (m_phase) {
    case Phase::Running:
        if (m_task) {
            m_loginTimer.stop();
            m_portTimer.stop();
            withdrawForward();
            m_task->stop(kKillGraceMs);
        }
        break;
    case Phase::Idle:
    case Phase::Ending:
    case Phase::Ended:
        break;
    }
}

void ConnectionManager::declareLost(const QString& why)
{
    if (m_phase == Phase::Running && m_task) {
        endTool(why);
    }
}

// A replaced tool reports nothing more; it is ended and reaped.
void ConnectionManager::retire(ChildProcess* tool)
{
    QObject::disconnect(tool, nullptr, this, nullptr);
    if (!tool->isRunning()) {
        tool->deleteLater();
        return;
    }
    m_retired.append(tool);
    QObject::connect(tool, &ChildProcess::ended, this, [this, tool] {
        m_retired.removeAll(tool);
        tool->deleteLater();
    });
    QObject::connect(tool, &ChildProcess::killedAfterGrace, this, [] {
        QM_LOG_AS("connect", QStringLiteral("a replaced radu did not end on request; killing it"));
    });
    tool->stop(kKillGraceMs);
}

void ConnectionManager::startTool()
{
    if (!m_currentServer) {
        reportEndLater(QStringLiteral("connect was called without a server"));
        return;
    }
    const QString host = m_currentServer->host();
    const QString port = m_currentServer->port();
    if (!Endpoint::from(host, port)) {
        reportEndLater(QStringLiteral("Refusing to connect to a bad host or port: \"%1\" \"%2\"").arg(host, port));
        return;
    }
    m_forwardPort = freeLoopbackPort();
    if (m_forwardPort == 0) {
        reportEndLater(QStringLiteral("No free loopback port for the tunnel's forward"));
        return;
    }

    const QString pin = ToolProfile::pinFor(m_tools, host);
    if (!pin.isEmpty() && !Endpoint::isValidHostKeyPin(pin)) {
        reportEndLater(QStringLiteral("Refusing to connect to %1: its pinned host key is not a fingerprint").arg(host));
        return;
    }
    if (ToolProfile::leftOutByPins(m_tools, host)) {
        reportEndLater(
            QStringLiteral("Refusing to connect to %1: the deployment pins other relays, not this one").arg(host));
        return;
    }
    QString problem;
    const QString profile = QMEnv::prepareToolProfileDir(m_tools.puttyDir, &problem);
    if (profile.isEmpty()) {
        reportEndLater(problem + QStringLiteral("; radu is not started"));
        return;
    }
    if (!problem.isEmpty()) {
        QM_LOG(problem);
    }

    if (!m_password || m_password->isForgotten()) {
        reportEndLater(QStringLiteral("Cannot hand the password to radu"));
        return;
    }
    auto owned = std::make_unique<ChildProcess>();
    ChildProcess* tool = owned.get();
    ToolProfile::apply(*tool, profile);
    const QString passwordFile = tool->addSecretInput(m_password->bytes());
    if (passwordFile.isEmpty()) {
        reportEndLater(QStringLiteral("Cannot hand the password to radu"));
        return;
    }
    QStringList arguments = ToolProfile::tunnelOptions();
    if (!pin.isEmpty()) {
        arguments << QStringLiteral("-hostkey") << pin;
    }
    arguments << QStringList{
        QStringLiteral("-C"),
        QStringLiteral("-P"),
        port,
        QStringLiteral("-L"),
        QStringLiteral("127.0.0.1:%1:").arg(m_forwardPort) + host + QLatin1Char(':') + QMConstants::PROXY_PORT,
        QStringLiteral("-pwfile"),
        passwordFile,
        m_userId + QLatin1Char('@') + host,
    };
    QM_LOG_AS("connect", arguments.join(QLatin1Char(',')));

    // From here on it ends through stop() and deleteLater, like every tunnel tool.
    m_task = owned.release();
    m_phase = Phase::Running;
    m_scanner.reset();
    m_keyQuestionOpen = pin.isEmpty();
    m_decoder.resetState();
    m_logBudget = OutputLogBudget();
    QObject::connect(tool, &ChildProcess::output, this,
                     [this, tool](const QByteArray& chunk) { dataReady(tool, chunk); });
    QObject::connect(tool, &ChildProcess::ended, this, [this, tool] { toolEnded(tool); });
    QObject::connect(tool, &ChildProcess::killedAfterGrace, this,
                     [] { QM_LOG_AS("terminate", QStringLiteral("radu did not end on request; killing it")); });
    QObject::connect(tool, &ChildProcess::failedToStart, this, [this, tool](const QString& error) {
        if (tool != m_task) {
            return;
        }
        m_task = nullptr;
        tool->deleteLater();
        m_loginTimer.stop();
        reportEndLater(QStringLiteral("radu could not be started: ") + error);
    });
    m_loginTimer.start(m_loginTimeoutMs);
    tool->start(m_tools.radu, arguments);
    if (m_task == tool) {
        QM_LOG_AS("connect", QStringLiteral("Connecting to ") + host + QStringLiteral(" ..."));
    }
}

void ConnectionManager::dataReady(ChildProcess* tool, const QByteArray& chunk)
{
    if (tool != m_task) {
        return;
    }
    // A relay that floods its session must not grow the log without bound; the markers still count.
    if (m_logBudget.admit(chunk.size())) {
        QM_LOG(QStringLiteral("file handle is invoked."));
        QM_LOG(QStringLiteral("--- ") + QString(m_decoder.decode(chunk)) + QStringLiteral(" ---"));
    }

    QList<int> found = m_scanner.feed(chunk);
    // In stream order: is this read's "Store key" still the tool's own question?
    bool answerKey = false;
    for (int marker : std::as_const(found)) {
        if (marker == StoreKey) {
            answerKey = answerKey || m_keyQuestionOpen;
            m_keyQuestionOpen = false;
        } else if (marker != UpdateKey) {
            m_keyQuestionOpen = false;
        }
    }
    // Each marker acts once per read however often it appears there, in the fixed order of the list.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    const QPointer<ConnectionManager> self(this);
    const quint64 attempt = m_attempt;
    for (int marker : found) {
        // A handler of an earlier marker may have replaced the tunnel or destroyed us.
        if (!self || m_attempt != attempt || m_task != tool) {
            return;
        }
        switch (marker) {
        case StoreKey:
            if (answerKey) {
                QM_LOG(QStringLiteral("The program enters Y"));
                tool->write(QByteArrayLiteral("y"));
            } else {
                QM_LOG(QStringLiteral("\"Store key\" outside radu's host-key question; nothing is typed"));
            }
            break;
        case UpdateKey:
            QM_LOG(QStringLiteral("The host key of %1 has changed; refusing it and cancelling the connection")
                       .arg(m_currentServer->host()));
            tool->write(kCancelAnswer);
            break;
        case LastLogin:
            m_loginTimer.stop();
            if (!m_portTimer.isActive()) {
                m_portChecksLeft = kPortChecks;
                checkForwardPort();
            }
            break;
        case AccessDenied:
            m_loginTimer.stop();
            sshConnectionFailed();
            break;
        case UsingUsername:
        case Banner:
        default:
            break;
        }
    }
}

// The front sends the browser's requests to whatever listens on the forward port, so a login counts
// only when that is our tool.
void ConnectionManager::checkForwardPort()
{
    if (m_phase != Phase::Running || !m_task) {
        m_portTimer.stop();
        return;
    }
    const PortOwnership::Owner owner = PortOwnership::check(m_forwardPort, m_task->pid());
    if (owner == PortOwnership::Owner::Nobody && --m_portChecksLeft > 0) {
        if (!m_portTimer.isActive()) {
            m_portTimer.start();
        }
        return;
    }
    m_portTimer.stop();
    ForwardTarget target =
        owner == PortOwnership::Owner::Ours ? PortOwnership::forwardOf(m_forwardPort, m_task->pid()) : ForwardTarget();
    target.toolPid = m_task->pid();
    target.relayPort = m_currentServer->port().toUShort();
    if (target.isValid()) {
        if (!m_forwardUp) {
            m_forwardUp = true;
            Q_EMIT forwardReady(target);
        }
        sshConnected();
    } else if (owner == PortOwnership::Owner::Foreign) {
        endTool(QStringLiteral("Port %1 is held by another program; ending the tunnel").arg(m_forwardPort));
    } else {
        endTool(QStringLiteral("radu does not listen on port %1; ending the tunnel").arg(m_forwardPort));
    }
}

void ConnectionManager::withdrawForward()
{
    if (m_forwardUp) {
        m_forwardUp = false;
        Q_EMIT forwardWithdrawn();
    }
}

void ConnectionManager::endTool(const QString& why)
{
    QM_LOG(why);
    terminate();
}

// For attempts that never got a running tool: the disconnection goes out from the event loop, never
// from inside connect() or terminate(), so a handler that reconnects at once cannot recurse.
void ConnectionManager::reportEndLater(const QString& why)
{
    QM_LOG(why);
    m_phase = Phase::Ending;
    const quint64 attempt = m_attempt;
    QTimer::singleShot(0, this, [this, attempt] {
        if (m_attempt == attempt && m_phase == Phase::Ending) {
            sshTerminated();
        }
    });
}

void ConnectionManager::toolEnded(ChildProcess* tool)
{
    if (tool != m_task) {
        return;
    }
    closeOutputLog();
    m_task = nullptr;
    tool->deleteLater();
    withdrawForward();
    sshTerminated();
}

void ConnectionManager::closeOutputLog()
{
    const QString leftOut = m_logBudget.leftOutLine();
    if (!leftOut.isEmpty()) {
        QM_LOG_AS("dataReady", leftOut);
    }
    m_logBudget = OutputLogBudget();
}

void ConnectionManager::sshConnected()
{
    Q_EMIT sshConnectionCompleted();
}

void ConnectionManager::sshTerminated()
{
    QM_LOG(QStringLiteral("sshTerminated is invoked."));
    m_phase = Phase::Ended;
    m_loginTimer.stop();
    m_portTimer.stop();
    Q_EMIT sshDisconnected();
}

void ConnectionManager::sshConnectionFailed()
{
    Q_EMIT loginFailed();
}

} // namespace qm
