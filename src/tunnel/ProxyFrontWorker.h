#pragma once

#include "tunnel/ForwardTarget.h"
#include "tunnel/TrafficMeter.h"

#include <QElapsedTimer>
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
    Q_INVOKABLE void setTarget(const qm::ForwardTarget& target);
    Q_INVOKABLE void withdrawTarget();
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
    // Read from any thread.
    const TrafficMeter& traffic() const { return m_traffic; }

Q_SIGNALS:
    void stateLine(const QString& line);
    // The tunnel forwarding `port` gave no answer and carried nothing for `silentMs`.
    void tunnelSilent(quint16 port, qint64 silentMs);

private:
    void accept();
    void route(ProxyConnection* connection);
    void sweep();
    void refused(uint uid, bool known);

    int m_waitMs;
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
    // One line per stretch of refusals, not one per connection.
    QElapsedTimer m_lastRefusal;
    int m_refusedInStretch = 0;
    int m_timedOut = 0;
};

} // namespace qm
