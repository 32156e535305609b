/*
 * Carries one client socket to a loopback upstream through the states Waiting, Connecting,
 * Carrying and Closed. Until the first upstream byte arrives it keeps a copy of what the client
 * sent, up to ReplayRule::kLimit. If the tunnel ends or the upstream closes unanswered, the
 * connection can requeue through needsTunnel and send that copy again on the next carryTo.
 * m_answerOverdue reports unanswered sends to the liveness object; m_hold closes the connection
 * when the tunnel does not end within kHoldForTunnelEndMs. Each pump keeps the other side's write
 * buffer under kHighWater.
 */
#include "tunnel/ProxyConnection.h"

#include "tunnel/ReplayRule.h"
#include "tunnel/TrafficMeter.h"
#include "tunnel/TunnelLiveness.h"

#include <QTcpSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace qm {

ProxyConnection::ProxyConnection(QTcpSocket* client, TunnelLiveness* liveness, TrafficMeter* meter, QObject* parent)
    : QObject(parent)
    , m_liveness(liveness)
    , m_meter(meter)
    , m_client(client)
{
    m_answerOverdue.setParent(this);
    m_answerOverdue.setSingleShot(true);
    // Fires only while carrying; the generation tells the liveness object which tunnel went quiet.
    connect(&m_answerOverdue, &QTimer::timeout, this, [this] {
        if (m_state == State::Carrying) {
            m_liveness->answerOverdue(m_generation);
        }
    });
    m_hold.setParent(this);
    m_hold.setSingleShot(true);
    // The tunnel outlived the wait: the relay itself closed without answering, and a request it
    // may have acted on is not sent to it again.
    connect(&m_hold, &QTimer::timeout, this, &ProxyConnection::close);
    m_client->setParent(this);
    m_client->setReadBufferSize(kReadBuffer);
    // The bytes come already gathered by the sender; holding them back would only add delay.
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_client, &QTcpSocket::readyRead, this, &ProxyConnection::pumpToUpstream);
    connect(m_client, &QTcpSocket::bytesWritten, this, &ProxyConnection::pumpToClient);
    // When carrying, a final pump forwards the client's remaining bytes and then half-closes the
    // upstream. Otherwise the connection closes, unless it already has.
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
        m_clientDone = true;
        if (m_state == State::Carrying && m_upstream) {
            pumpToUpstream();
        } else if (m_state != State::Closed) {
            close();
        }
    });
}

ProxyConnection::~ProxyConnection() = default;

qint64 ProxyConnection::bufferedBytes() const
{
    // The replay copy is counted by its allocated capacity rather than its size.
    qint64 n = m_client->bytesAvailable() + m_client->bytesToWrite() + m_replay.capacity();
    if (m_upstream) {
        n += m_upstream->bytesAvailable() + m_upstream->bytesToWrite();
    }
    return n;
}

// Only the first call sets the deadline; after that it is no longer Forever, so requeues keep the
// original wait.
void ProxyConnection::startWaitClock(int milliseconds)
{
    if (m_deadline.isForever()) {
        m_deadline.setRemainingTime(milliseconds);
    }
}

void ProxyConnection::carryTo(const ForwardTarget& target, quint64 generation)
{
    m_target = target;
    m_generation = generation;
    m_state = State::Connecting;
    // Bytes handed to the kernel are counted per tunnel, so the count restarts for each target.
    m_handedToKernel = 0;
    // The tool has let go of its port and the front has not heard yet: whoever holds the port now
    // gets not even a connection.
    if (!m_target.isStillHeld()) {
        requeue();
        return;
    }
    m_upstream = new QTcpSocket(this);
    m_upstream->setReadBufferSize(kReadBuffer);
    connect(m_upstream, &QTcpSocket::connected, this, &ProxyConnection::upstreamConnected);
    connect(m_upstream, &QTcpSocket::readyRead, this, &ProxyConnection::pumpToClient);
    // Counts what Qt passed to the kernel, then refills the write buffer now that it has room.
    connect(m_upstream, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_handedToKernel += bytes;
        pumpToUpstream();
    });
    connect(m_upstream, &QTcpSocket::disconnected, this, &ProxyConnection::upstreamGone);
    // Errors only matter while connecting; once carrying, the disconnected signal handles the end.
    connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
        if (m_state == State::Connecting) {
            upstreamGone();
        }
    });
    m_upstream->connectToHost(QHostAddress::LocalHost, target.port);
}

void ProxyConnection::upstreamConnected()
{
    m_upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!m_target.isStillHeld()) {
        // The connection reached whatever holds the port now; it is dropped before a byte goes there.
        requeue();
        return;
    }
    m_state = State::Carrying;
    // The saved bytes are written before any new client bytes are pumped, so the upstream sees
    // them in their original order.
    if (!m_replay.isEmpty()) {
        m_upstream->write(m_replay);
        m_meter->addReplay();
        Q_EMIT replayed(this);
        awaitAnswer();
    }
    pumpToUpstream();
    pumpToClient();
}

void ProxyConnection::pumpToUpstream()
{
    if (m_state != State::Carrying || !m_upstream) {
        return;
    }
    // Reads only enough to keep the upstream write buffer under kHighWater: with 40 KiB still
    // queued, at most 24 KiB is read.
    while (m_client->bytesAvailable() > 0 && m_upstream->bytesToWrite() < kHighWater) {
        const QByteArray data = m_client->read(kHighWater - m_upstream->bytesToWrite());
        if (data.isEmpty()) {
            break;
        }
        // Recording stops for good once the copy would pass the limit; the copy is then discarded,
        // and mayReplay refuses from then on.
        if (m_fromUpstream == 0 && !m_replayDropped) {
            if (m_replay.size() + data.size() <= ReplayRule::kLimit) {
                m_replay += data;
            } else {
                m_replayDropped = true;
                m_replay = QByteArray();
            }
        }
        m_upstream->write(data);
        m_meter->addSent(data.size());
        awaitAnswer();
    }
    // Half-closes the upstream only after the client has ended and all its bytes have been written
    // on.
    if (m_clientDone && m_client->bytesAvailable() == 0 && m_upstream->state() == QAbstractSocket::ConnectedState) {
        m_upstream->disconnectFromHost();
    }
    finishIfDone();
}

void ProxyConnection::pumpToClient()
{
    if (!m_upstream || (m_state != State::Carrying && m_state != State::Closed)) {
        return;
    }
    while (m_upstream->bytesAvailable() > 0 && m_client->bytesToWrite() < kHighWater &&
           m_client->state() == QAbstractSocket::ConnectedState) {
        const QByteArray data = m_upstream->read(kHighWater - m_client->bytesToWrite());
        if (data.isEmpty()) {
            break;
        }
        // The first answer byte discards the copy; after it, nothing is ever sent again.
        if (m_fromUpstream == 0) {
            m_replay = QByteArray();
        }
        m_fromUpstream += data.size();
        m_client->write(data);
        m_meter->addReceived(data.size());
        // Any answer cancels the overdue report and tells the liveness object that this tunnel
        // still carries.
        m_answerOverdue.stop();
        m_liveness->noteProgress(m_generation);
    }
    // The upstream has ended and everything it sent has been read, so the client side is closed
    // too.
    if (m_upstream->state() == QAbstractSocket::UnconnectedState && m_upstream->bytesAvailable() == 0 &&
        m_client->state() == QAbstractSocket::ConnectedState) {
        m_client->disconnectFromHost();
    }
    finishIfDone();
}

void ProxyConnection::upstreamGone()
{
    // While connecting, the tunnel never got the request, so it can go out again at once.
    if (m_state == State::Connecting && mayReplay()) {
        requeue(); // this tunnel never had it
        return;
    }
    // Nothing has come back, the client is still open and replay is allowed. With nothing sent,
    // the connection just requeues; otherwise it waits for the tunnel to end.
    if (m_state == State::Carrying && m_fromUpstream == 0 && !m_clientDone && mayReplay()) {
        if (m_replay.isEmpty()) {
            requeue();
        } else {
            // Sent again only once the tunnel is known to have ended, never to a relay that is still there.
            holdForTunnelEnd();
        }
        return;
    }
    if (m_state == State::Connecting) {
        close();
        return;
    }
    // Otherwise the remaining upstream bytes go to the client, and pumpToClient closes the client
    // once they are drained.
    pumpToClient();
}

// False after any answer, after the copy overflowed, or once kMaxRetries requeues have happened;
// otherwise ReplayRule decides.
bool ProxyConnection::mayReplay() const
{
    if (m_fromUpstream > 0 || m_replayDropped || m_retries >= kMaxRetries) {
        return false;
    }
    return ReplayRule::judge(m_replay) != ReplayRule::Verdict::Refuse;
}

// Drops the upstream but stays Carrying with no upstream, so pumpToUpstream does nothing. A later
// tunnelEnded then requeues, because mayReplay still holds; if m_hold fires first, the connection
// closes.
void ProxyConnection::holdForTunnelEnd()
{
    m_answerOverdue.stop();
    m_upstream->disconnect(this);
    m_upstream->abort();
    m_upstream->deleteLater();
    m_upstream = nullptr;
    // Still counted as the tunnel's: its end sends the request again. Asked now, a dead tunnel is
    // found out within the wait.
    m_hold.start(kHoldForTunnelEndMs);
    m_liveness->answerOverdue(m_generation);
}

// SIOCOUTQ gives the bytes still in the socket's send queue; subtracting them from what was handed
// over leaves what the peer took. If the socket is not connected or the ioctl fails, the queue
// counts as 0.
qint64 ProxyConnection::takenByTunnel() const
{
    int queued = 0;
    if (m_upstream && m_upstream->state() == QAbstractSocket::ConnectedState &&
        ::ioctl(int(m_upstream->socketDescriptor()), SIOCOUTQ, &queued) != 0) {
        queued = 0;
    }
    return m_handedToKernel - queued;
}

// Client bytes not yet read, plus Qt's upstream write buffer, plus the kernel send queue; zero
// while there is no upstream.
qint64 ProxyConnection::waitingForTunnel() const
{
    if (!m_upstream) {
        return 0;
    }
    return m_client->bytesAvailable() + m_upstream->bytesToWrite() + (m_handedToKernel - takenByTunnel());
}

void ProxyConnection::awaitAnswer()
{
    if (!m_answerOverdue.isActive()) {
        m_answerOverdue.start(kAnswerOverdueMs);
    }
}

// Each call counts toward kMaxRetries. Signals are cut before abort, so the dropped socket's own
// disconnect cannot call back into this object. Always returns true.
bool ProxyConnection::requeue()
{
    ++m_retries;
    m_answerOverdue.stop();
    m_hold.stop();
    if (m_upstream) {
        m_upstream->disconnect(this);
        m_upstream->abort();
        m_upstream->deleteLater();
        m_upstream = nullptr;
    }
    m_state = State::Waiting;
    Q_EMIT needsTunnel(this);
    return true;
}

bool ProxyConnection::tunnelEnded()
{
    // While connecting it requeues regardless of mayReplay; while carrying it requeues only when
    // replay is allowed.
    if (m_state == State::Connecting || (m_state == State::Carrying && mayReplay())) {
        return requeue();
    }
    if (m_state != State::Waiting) {
        close();
    }
    return m_state == State::Waiting;
}

// Idempotent. Signals are cut before abort so no handler re-enters, and finished is emitted once.
void ProxyConnection::close()
{
    if (m_state == State::Closed) {
        return;
    }
    m_state = State::Closed;
    m_answerOverdue.stop();
    m_hold.stop();
    m_client->disconnect(this);
    m_client->abort();
    if (m_upstream) {
        m_upstream->disconnect(this);
        m_upstream->abort();
    }
    Q_EMIT finished(this);
}

// Finishes once the client is unconnected and the upstream is absent or unconnected; the Closed
// check keeps finished from being emitted twice.
void ProxyConnection::finishIfDone()
{
    if (m_state == State::Closed || m_client->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    if (m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    m_state = State::Closed;
    Q_EMIT finished(this);
}

} // namespace qm
