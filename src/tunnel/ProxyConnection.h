#pragma once

#include "tunnel/ForwardTarget.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace qm {

class TrafficMeter;
class TunnelLiveness;

// One browser connection carried by the front to a tunnel's forward, on the front's own thread.
// Each side reads at most kReadBuffer ahead and no more is read while the other side has kHighWater
// bytes still to write, so a slow reader stops its writer through TCP rather than growing memory.
class ProxyConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadBuffer = 32 * 1024;
    static constexpr qint64 kHighWater = 64 * 1024;
    static constexpr int kMaxRetries = 5;
    // A relay that closed without answering is given this long to turn out to be gone (its tunnel
    // withdrawn, and the request sent again through the next); past it the connection is closed.
    static constexpr int kHoldForTunnelEndMs = 5000;
    // Sent something and heard nothing back for this long: the tunnel is asked whether it still carries.
    static constexpr int kAnswerOverdueMs = 1500;

    enum class State { Waiting, Connecting, Carrying, Closed };

    // `liveness` hears what this connection sees of its tunnel and `meter` counts what it carries;
    // both must outlive the connection.
    ProxyConnection(QTcpSocket* client, TunnelLiveness* liveness, TrafficMeter* meter, QObject* parent = nullptr);
    ~ProxyConnection() override;

    State state() const { return m_state; }
    quint64 generation() const { return m_generation; }
    // Opens the way to `target`; `generation` tells which tunnel this went to.
    void carryTo(const ForwardTarget& target, quint64 generation);
    // The tunnel carrying this connection has ended: back to waiting when nothing came back yet and
    // the request may be sent again, else closed. True when it waits again.
    bool tunnelEnded();
    void close();
    // Bytes this connection holds in its buffers, both ways.
    qint64 bufferedBytes() const;
    // The wait for a tunnel is counted from the first time this connection waits.
    void startWaitClock(int milliseconds);
    bool hasWaitedOut() const { return m_deadline.hasExpired(); }
    int retries() const { return m_retries; }
    // Bytes of the browser's the tunnel tool has taken on the current tunnel so far. An upload the
    // tool keeps taking shows that the relay keeps taking it, even while it answers nothing.
    qint64 takenByTunnel() const;
    // Bytes of the browser's this connection holds for the tunnel tool that it has not taken yet.
    qint64 waitingForTunnel() const;

Q_SIGNALS:
    // Wants the current tunnel (again); the worker routes it.
    void needsTunnel(qm::ProxyConnection* self);
    void finished(qm::ProxyConnection* self);
    // What the browser sent is going out again, through a tunnel after the one that ended.
    void replayed(qm::ProxyConnection* self);

private:
    void upstreamConnected();
    void upstreamGone();
    void pumpToUpstream();
    void pumpToClient();
    bool mayReplay() const;
    void holdForTunnelEnd();
    bool requeue();
    void finishIfDone();
    void awaitAnswer();

    TunnelLiveness* m_liveness;
    TrafficMeter* m_meter;
    QTimer m_answerOverdue;
    QTimer m_hold;
    QTcpSocket* m_client;
    QTcpSocket* m_upstream = nullptr;
    ForwardTarget m_target;
    quint64 m_generation = 0;
    State m_state = State::Waiting;
    QByteArray m_replay; // what the client sent while nothing has come back
    bool m_replayDropped = false;
    qint64 m_fromUpstream = 0;
    // Bytes handed to the kernel for the tunnel tool on the current tunnel.
    qint64 m_handedToKernel = 0;
    int m_retries = 0;
    bool m_clientDone = false;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};

} // namespace qm
