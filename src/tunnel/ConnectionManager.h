#pragma once

#include "diagnostics/OutputLogBudget.h"
#include "model/SshServer.h"
#include "platform/LoginSecret.h"
#include "platform/ToolPaths.h"
#include "tunnel/ForwardTarget.h"
#include "tunnel/MarkerScanner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

namespace qm {

class ChildProcess;

// Runs the tunnel tool `radu` towards one relay with a local forward from a loopback port picked for
// each tunnel to relay:PROXY_PORT, answers its host-key question and reports through its signals:
// "Last login" -> completion, "Access denied" -> login failed, the tool's end -> disconnection.
// It never retries by itself. Receivers may call connect() or terminate(), or destroy the manager,
// from inside a signal.
class ConnectionManager : public QObject {
    Q_OBJECT
public:
    ConnectionManager(const ToolPaths& tools, const QString& userId, const QString& password,
                      QObject* parent = nullptr);
    // Each tool start reads the password from `password`; once it is forgotten no tool starts.
    ConnectionManager(const ToolPaths& tools, const QString& userId, LoginSecretPtr password,
                      QObject* parent = nullptr);
    ~ConnectionManager() override;

    // Replaces any earlier tunnel (which then reports nothing) with a new one to `server`.
    void connect(const SshServerPtr& server);
    SshServerPtr getCurrentServer() const { return m_currentServer; }
    // Ends the tunnel; exactly one disconnection follows unless one was already reported.
    void terminate();
    // The tunnel carries nothing any more although its tool runs on (a relay gone silent): the tool
    // is ended and its end reported as a disconnection, as if the relay had closed the connection.
    void declareLost(const QString& why);

    // How long a running tool may show neither "Last login" nor "Access denied".
    void setLoginTimeout(int milliseconds) { m_loginTimeoutMs = milliseconds; }
    // The tool's pid while it runs, else 0.
    qint64 toolPid() const;
    // The loopback port the latest tool was told to forward.
    quint16 forwardPort() const { return m_forwardPort; }

Q_SIGNALS:
    void sshConnectionCompleted();
    void loginFailed();
    void sshDisconnected();
    // Right before the completion: the forward, checked to be the tool's own.
    void forwardReady(const qm::ForwardTarget& target);
    // The tool holding that forward ends or is replaced: nothing more may go to its port. Receivers
    // of these two must not replace or destroy the manager.
    void forwardWithdrawn();

private:
    enum class Phase {
        Idle,    // no connect yet
        Running, // the tool runs
        Ending,  // an attempt that never ran is about to be reported as a disconnection
        Ended,   // the disconnection was posted
    };

    void startTool();
    void retire(ChildProcess* tool);
    // The closing line of the current tool's output in the log, if some of it was left out.
    void closeOutputLog();
    void dataReady(ChildProcess* tool, const QByteArray& chunk);
    void checkForwardPort();
    void withdrawForward();
    void endTool(const QString& why);
    void reportEndLater(const QString& why);
    void toolEnded(ChildProcess* tool);
    void sshConnected();
    void sshTerminated();
    void sshConnectionFailed();

    ToolPaths m_tools;
    QString m_userId;
    LoginSecretPtr m_password;
    SshServerPtr m_currentServer;
    ChildProcess* m_task = nullptr;
    QList<ChildProcess*> m_retired;
    Phase m_phase = Phase::Idle;
    quint64 m_attempt = 0; // tells a late callback of an earlier attempt from the current one
    MarkerScanner m_scanner;
    bool m_keyQuestionOpen = false; // the tool may still ask about the host key: nothing of the login yet
    QStringDecoder m_decoder;
    OutputLogBudget m_logBudget; // the current tool's
    QTimer m_loginTimer;
    QTimer m_portTimer;
    int m_portChecksLeft = 0;
    quint16 m_forwardPort = 0;
    bool m_forwardUp = false;
    int m_loginTimeoutMs = 30000;
};

} // namespace qm
