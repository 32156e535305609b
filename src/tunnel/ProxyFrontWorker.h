#pragma once

#include "tunnel/ForwardTarget.h"
#include "tunnel/TrafficMeter.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

class QTcpServer;

namespace qm {

class ProxyConnection;
class TunnelLiveness;

// The front's data path, on a thread of its own: accepts on the listening socket, turns away other
// users' connections and carries the rest to the current tunnel, or keeps them waiting for the next.
// Driven only through queued calls from ProxyFront.
class ProxyFrontWorker : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Closed,  // no tunnel will come: connections are closed
        Waiting, // a tunnel is on its way: connections wait for it
        Ready,   // connections go to the current tunnel
    };

    ProxyFrontWorker(int waitMs, QObject* parent = nullptr);
    ~ProxyFrontWorker() override;

    Q_INVOKABLE void adopt(qintptr listeningSocket);
    // New connections go to `target`; what a still valid earlier tunnel carries finishes there, for
    // up to the drain time, then is treated as if that tunnel had ended (drained follows).
    Q_INVOKABLE void setTarget(const qm::ForwardTarget& target);
    // Every tunnel has ended: what they carry is closed or waits again, new connections wait.
    Q_INVOKABLE void withdrawTarget();
    // The tunnel forwarding `port` has ended, the current one or one that was finishing its connections.
    Q_INVOKABLE void endTunnel(quint16 port);
    // A login is on its way: connections wait for its tunnel again.
    Q_INVOKABLE void expectTunnel();
    Q_INVOKABLE void closeWaiting();
    // The current tunnel is not trusted until it answers (a wake, a network change).
    Q_INVOKABLE void checkTunnel();
    Q_INVOKABLE void shutDown();
    // For tests and the benchmark: connections held, and bytes they buffer.
    Q_INVOKABLE qint64 bufferedBytes() const;
    Q_INVOKABLE int connectionCount() const { return int(m_connections.size()); }

    // The uid a connection must come from; tests set another one to see a stranger turned away.
    void setOwnUid(uint uid) { m_ownUid = uid; }
    void setWaitMs(int milliseconds) { m_waitMs = milliseconds; }
    void setDrainMs(int milliseconds) { m_drainMs = milliseconds; }
    // Read from any thread.
    const TrafficMeter& traffic() const { return m_traffic; }

Q_SIGNALS:
    void stateLine(const QString& line);
    // The tunnel forwarding `port` gave no answer and carried nothing for `silentMs`.
    void tunnelSilent(quint16 port, qint64 silentMs);
    // The tunnel forwarding `port`, replaced by another, carries nothing of ours any more.
    void drained(quint16 port);

private:
    struct Draining {
        ForwardTarget target;
        QDeadlineTimer deadline;
    };

    void accept();
    void route(ProxyConnection* connection);
    void sweep();
    void refused(uint uid, bool known);
    void withdrawCurrent();
    // Connections of `generation` still on their way to or through its tunnel.
    QList<ProxyConnection*> carriedBy(quint64 generation) const;
    void endCarried(const QList<ProxyConnection*>& connections);
    void checkDrains();

    int m_waitMs;
    int m_drainMs = 30000;
    uint m_ownUid;
    QTcpServer* m_server = nullptr;
    TunnelLiveness* m_liveness;
    TrafficMeter m_traffic;
    Mode m_mode = Mode::Waiting;
    ForwardTarget m_target;
    quint64 m_generation = 0;
    QSet<ProxyConnection*> m_connections;
    QList<ProxyConnection*> m_waiting;
    QTimer m_sweep;
    // Replaced tunnels, by generation, whose connections may still finish there.
    QHash<quint64, Draining> m_draining;
    QTimer m_drainCheck;
    // One line per stretch of refusals, not one per connection.
    QElapsedTimer m_lastRefusal;
    int m_refusedInStretch = 0;
    int m_timedOut = 0;
};

} // namespace qm
