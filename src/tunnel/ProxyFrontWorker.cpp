/*
 * Accepts connections on an adopted listening socket, turns away any whose peer uid differs from
 * the process's own, and hands the rest as ProxyConnection objects to the current tunnel target,
 * or queues them until a target comes. A generation counter, raised on every target change or
 * withdrawal, tags each connection with the tunnel it went to, so carriedBy can find which ones to
 * end when that tunnel goes. A replaced tunnel on another port stays in m_draining until its
 * connections finish or its deadline passes, and then drained is emitted. Queued connections are
 * swept every 250 ms, and the liveness monitor's gauges read only Carrying connections of the
 * current generation.
 */
#include "tunnel/ProxyFrontWorker.h"

#include "tunnel/PeerUid.h"
#include "tunnel/ProxyConnection.h"
#include "tunnel/TunnelLiveness.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace qm {

namespace {
// Waiting connections are looked at this often: gone past their wait, or due for another try.
constexpr int kSweepMs = 250;
// Refusals closer together than this are one stretch.
constexpr qint64 kStretchGapMs = 60000;
} // namespace

ProxyFrontWorker::ProxyFrontWorker(int waitMs, QObject* parent)
    : QObject(parent)
    , m_waitMs(waitMs)
    , m_ownUid(::getuid())
    , m_liveness(new TunnelLiveness(this))
{
    // Only Carrying connections of the current generation count, so connections still finishing on
    // a draining tunnel never make the current one look busy or stalled.
    m_liveness->setWaitingGauge([this] {
        qint64 waiting = 0;
        for (const ProxyConnection* connection : std::as_const(m_connections)) {
            if (connection->generation() == m_generation && connection->state() == ProxyConnection::State::Carrying) {
                waiting += connection->waitingForTunnel();
            }
        }
        return waiting;
    });
    m_liveness->setUploadGauge([this] {
        qint64 taken = 0;
        for (const ProxyConnection* connection : std::as_const(m_connections)) {
            if (connection->generation() == m_generation && connection->state() == ProxyConnection::State::Carrying) {
                taken += connection->takenByTunnel();
            }
        }
        return taken;
    });
    // A report for a withdrawn or replaced tunnel is dropped: its generation no longer matches, or
    // no target is set.
    connect(m_liveness, &TunnelLiveness::silent, this, [this](quint64 generation, qint64 silentMs) {
        if (generation == m_generation && m_target.isValid()) {
            Q_EMIT tunnelSilent(m_target.port, silentMs);
        }
    });
    // A child, so that it moves to the front's thread with the worker.
    m_sweep.setParent(this);
    m_sweep.setInterval(kSweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &ProxyFrontWorker::sweep);
    m_drainCheck.setParent(this);
    m_drainCheck.setInterval(kSweepMs);
    connect(&m_drainCheck, &QTimer::timeout, this, &ProxyFrontWorker::checkDrains);
}

ProxyFrontWorker::~ProxyFrontWorker()
{
    shutDown();
}

void ProxyFrontWorker::adopt(qintptr listeningSocket)
{
    m_server = new QTcpServer(this);
    // Qt stops taking new connections from the socket once this many are pending and not yet
    // fetched.
    m_server->setMaxPendingConnections(1024);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &ProxyFrontWorker::accept);
    // A failed adoption is only reported; m_server stays set, so shutDown still calls close on it.
    if (!m_server->setSocketDescriptor(listeningSocket)) {
        Q_EMIT stateLine(QStringLiteral("The proxy front cannot take its socket: ") + m_server->errorString());
    }
}

void ProxyFrontWorker::accept()
{
    // Fetches every pending connection, since one signal may stand for several.
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        const std::optional<uint> uid =
            PeerUid::lookup(client->peerAddress(), client->peerPort(), client->localAddress(), client->localPort());
        // A failed lookup is refused like a foreign uid; refused is then passed 0 with known
        // false, which selects the message for an unknown owner.
        if (!uid || *uid != m_ownUid) {
            refused(uid.value_or(0), uid.has_value());
            client->abort();
            client->deleteLater();
            continue;
        }
        // Every connection shares the worker's liveness monitor and traffic counters.
        auto* connection = new ProxyConnection(client, m_liveness, &m_traffic, this);
        m_connections.insert(connection);
        connect(connection, &ProxyConnection::needsTunnel, this, &ProxyFrontWorker::route);
        connect(connection, &ProxyConnection::replayed, this, [this] {
            Q_EMIT stateLine(QStringLiteral("A request left unanswered by an ended tunnel was sent through the next"));
        });
        // The connection is removed from both containers before deleteLater, so no sweep or drain
        // check reaches a deleted pointer. The drain check runs at once, so a replaced tunnel is
        // released as soon as its last connection ends, not at the next tick.
        connect(connection, &ProxyConnection::finished, this, [this](ProxyConnection* done) {
            m_connections.remove(done);
            m_waiting.removeAll(done);
            done->deleteLater();
            if (!m_draining.isEmpty()) {
                checkDrains();
            }
        });
        route(connection);
    }
}

void ProxyFrontWorker::refused(uint uid, bool known)
{
    // Example: refusals at 0 s, 10 s and 20 s each restart the 60 s clock and give one line, at 0
    // s. A refusal at 100 s first prints "3 connections … were refused", then a new opening line.
    // A stretch of a single refusal prints no count.
    if (!m_lastRefusal.isValid() || m_lastRefusal.elapsed() > kStretchGapMs) {
        if (m_refusedInStretch > 1) {
            Q_EMIT stateLine(QStringLiteral("%1 connections from other users were refused").arg(m_refusedInStretch));
        }
        m_refusedInStretch = 0;
        Q_EMIT stateLine(known ? QStringLiteral("Refusing connections to the proxy from another user (uid %1)").arg(uid)
                               : QStringLiteral("Refusing a connection to the proxy whose owner cannot be told"));
    }
    ++m_refusedInStretch;
    m_lastRefusal.start();
}

void ProxyFrontWorker::route(ProxyConnection* connection)
{
    switch (m_mode) {
    case Mode::Closed:
        connection->close();
        return;
    case Mode::Ready:
        // A connection that just failed on this very tunnel tries it again at the next sweep only.
        if (connection->retries() == 0 || connection->generation() != m_generation) {
            connection->carryTo(m_target, m_generation);
            return;
        }
        break;
    case Mode::Waiting:
        break;
    }
    // Reached when the mode is Waiting, or Ready for a connection that already retried on this
    // generation; route starts the wait clock each time it queues a connection.
    connection->startWaitClock(m_waitMs);
    if (!m_waiting.contains(connection)) {
        m_waiting.append(connection);
    }
    if (!m_sweep.isActive()) {
        m_sweep.start();
    }
}

void ProxyFrontWorker::sweep()
{
    // Loops over a copy, because removeAll and close change m_waiting while it runs.
    const QList<ProxyConnection*> waiting = m_waiting;
    for (ProxyConnection* connection : waiting) {
        // The timeout is checked first, so a connection past its wait is closed even when a tunnel
        // is ready.
        if (connection->hasWaitedOut()) {
            ++m_timedOut;
            m_waiting.removeAll(connection);
            connection->close();
        } else if (m_mode == Mode::Ready) {
            m_waiting.removeAll(connection);
            connection->carryTo(m_target, m_generation);
        }
    }
    // One line per sweep for all timeouts; with m_waitMs 15000 it reads "… waited 15 s".
    if (m_timedOut > 0) {
        Q_EMIT stateLine(QStringLiteral("%1 connections to the proxy waited %2 s for a tunnel in vain")
                             .arg(m_timedOut)
                             .arg(m_waitMs / 1000.0));
        m_timedOut = 0;
    }
    // route starts the timer again when something is queued.
    if (m_waiting.isEmpty()) {
        m_sweep.stop();
    }
}

void ProxyFrontWorker::setTarget(const ForwardTarget& target)
{
    // A new port sends the old generation to m_draining with a deadline of m_drainMs. The same
    // port ends the old connections through withdrawCurrent, which raises the generation itself,
    // so it rises twice here.
    if (m_target.isValid() && m_target.port != target.port) {
        // Make before break: the old tunnel still carries what it has; only new connections move.
        m_draining.insert(m_generation, {m_target, QDeadlineTimer(m_drainMs)});
        m_drainCheck.start();
    } else if (m_target.isValid()) {
        withdrawCurrent();
    }
    ++m_generation;
    m_target = target;
    m_mode = Mode::Ready;
    m_liveness->setTarget(m_target, m_generation);
    // Everything queued goes to the new target at once, without route's one-retry-per-generation
    // rule.
    const QList<ProxyConnection*> waiting = m_waiting;
    m_waiting.clear();
    for (ProxyConnection* connection : waiting) {
        connection->carryTo(m_target, m_generation);
    }
    // Releases at once a replaced tunnel that carries nothing.
    checkDrains();
}

void ProxyFrontWorker::withdrawTarget()
{
    withdrawCurrent();
    const QList<quint64> draining = m_draining.keys();
    for (quint64 generation : draining) {
        const quint16 port = m_draining.take(generation).target.port;
        endCarried(carriedBy(generation));
        Q_EMIT drained(port);
    }
    m_drainCheck.stop();
}

void ProxyFrontWorker::withdrawCurrent()
{
    const quint64 ended = m_generation;
    ++m_generation;
    // Closed stays Closed; only Ready falls back to Waiting.
    if (m_mode == Mode::Ready) {
        m_mode = Mode::Waiting;
    }
    m_target = ForwardTarget();
    m_liveness->withdraw();
    // The ended generation was saved before the increment, so carriedBy still finds the
    // connections of the tunnel being withdrawn.
    endCarried(carriedBy(ended));
}

void ProxyFrontWorker::endTunnel(quint16 port)
{
    // A port that is neither current nor draining changes nothing.
    if (m_target.isValid() && m_target.port == port) {
        withdrawCurrent();
        return;
    }
    for (auto it = m_draining.cbegin(); it != m_draining.cend(); ++it) {
        if (it->target.port == port) {
            const quint64 generation = it.key();
            // Returns right after the erase, so the invalidated iterator is never advanced.
            m_draining.erase(it);
            endCarried(carriedBy(generation));
            Q_EMIT drained(port);
            return;
        }
    }
}

QList<ProxyConnection*> ProxyFrontWorker::carriedBy(quint64 generation) const
{
    QList<ProxyConnection*> carried;
    for (ProxyConnection* connection : m_connections) {
        // Only Connecting and Carrying connections are ended; a connection in any other state is
        // left alone.
        if (connection->generation() == generation && (connection->state() == ProxyConnection::State::Connecting ||
                                                       connection->state() == ProxyConnection::State::Carrying)) {
            carried.append(connection);
        }
    }
    return carried;
}

void ProxyFrontWorker::endCarried(const QList<ProxyConnection*>& connections)
{
    for (ProxyConnection* connection : connections) {
        // One ended earlier in this loop may have taken this one with it.
        if (m_connections.contains(connection)) {
            connection->tunnelEnded();
        }
    }
}

void ProxyFrontWorker::checkDrains()
{
    // One at a time: ending connections re-enters here through their finished signal.
    for (auto it = m_draining.cbegin(); it != m_draining.cend(); ++it) {
        // An entry is released when none of its connections is still connecting or carrying, or
        // when its deadline has passed; any still carried are then ended with a state line. After
        // one erase the scan restarts through recursion and returns, since the erase, and re-entry
        // through finished, leave the iterator invalid.
        const QList<ProxyConnection*> carried = carriedBy(it.key());
        if (!carried.isEmpty() && !it->deadline.hasExpired()) {
            continue;
        }
        const quint16 port = it->target.port;
        m_draining.erase(it);
        if (!carried.isEmpty()) {
            Q_EMIT stateLine(
                QStringLiteral("%1 connections still on the replaced tunnel of port %2 after %3 s are ended")
                    .arg(carried.size())
                    .arg(port)
                    .arg(m_drainMs / 1000.0));
            endCarried(carried);
        }
        Q_EMIT drained(port);
        checkDrains();
        return;
    }
    // Stopped only once no drain is left.
    if (m_draining.isEmpty()) {
        m_drainCheck.stop();
    }
}

void ProxyFrontWorker::expectTunnel()
{
    // Only lifts Closed; Waiting and Ready are kept.
    if (m_mode == Mode::Closed) {
        m_mode = Mode::Waiting;
    }
}

void ProxyFrontWorker::checkTunnel()
{
    m_liveness->checkNow();
}

void ProxyFrontWorker::closeWaiting()
{
    withdrawTarget();
    // Closed is set after withdrawTarget, and the queue is copied after it too, so anything queued
    // while tunnels were ended is closed below.
    m_mode = Mode::Closed;
    const QList<ProxyConnection*> waiting = m_waiting;
    m_waiting.clear();
    for (ProxyConnection* connection : waiting) {
        connection->close();
    }
}

void ProxyFrontWorker::shutDown()
{
    closeWaiting();
    // Copied because closing a connection can remove it from m_connections through its finished
    // signal.
    const QSet<ProxyConnection*> all = m_connections;
    for (ProxyConnection* connection : all) {
        connection->close();
    }
    // m_server is null when adopt never ran; the destructor still calls this.
    if (m_server) {
        m_server->close();
    }
}

qint64 ProxyFrontWorker::bufferedBytes() const
{
    qint64 n = 0;
    // Counts connections of every generation, draining ones included.
    for (const ProxyConnection* connection : m_connections) {
        n += connection->bufferedBytes();
    }
    return n;
}

} // namespace qm
