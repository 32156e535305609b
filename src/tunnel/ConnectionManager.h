#pragma once

#include "diagnostics/OutputLogBudget.h"
#include "model/SshServer.h"
#include "platform/ToolPaths.h"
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

// Runs the tunnel tool `radu` towards one relay with the local forward FORWARD_PORT -> relay:PROXY_PORT,
// answers its host-key question and reports through its signals:
// "Last login" -> completion, "Access denied" -> login failed, the tool's end -> disconnection.
// It never retries by itself. Receivers may call connect() or terminate(), or destroy the manager,
// from inside a signal.
class ConnectionManager : public QObject {
    Q_OBJECT
public:
    ConnectionManager(const ToolPaths& tools, const QString& userId, const QString& password,
                      QObject* parent = nullptr);
    ~ConnectionManager() override;

    // Replaces any earlier tunnel (which then reports nothing) with a new one to `server`.
    void connect(const SshServerPtr& server);
    SshServerPtr getCurrentServer() const { return m_currentServer; }
    // Ends the tunnel; exactly one disconnection follows unless one was already reported.
    void terminate();

    // How long a running tool may show neither "Last login" nor "Access denied".
    void setLoginTimeout(int milliseconds) { m_loginTimeoutMs = milliseconds; }
    // The tool's pid while it runs, else 0.
    qint64 toolPid() const;

Q_SIGNALS:
    void sshConnectionCompleted();
    void loginFailed();
    void sshDisconnected();
    // Another program listens on the forward port: the tunnel is refused (a disconnection follows),
    // and whatever talks to that port would talk to that program.
    void forwardPortTaken();

private:
    enum class Phase {
        Idle,    // no connect yet
        Waiting, // a replaced tool or another program holds the forward port; the tool starts once it is free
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
    void endTool(const QString& why);
    void reportEndLater(const QString& why);
    void toolEnded(ChildProcess* tool);
    void sshConnected();
    void sshTerminated();
    void sshConnectionFailed();

    ToolPaths m_tools;
    QString m_userId;
    QString m_password;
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
    QTimer m_startTimer;
    int m_portChecksLeft = 0;
    int m_startChecksLeft = 0;
    int m_loginTimeoutMs = 30000;
};

} // namespace qm
