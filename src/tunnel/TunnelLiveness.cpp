#include "tunnel/TunnelLiveness.h"

#include "tunnel/LivenessProbe.h"
#include "tunnel/RelayQueue.h"

#include <QElapsedTimer>

#include <algorithm>

namespace qm {

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock.elapsed();
}

QObject* startLivenessProbe(const ForwardTarget& target, std::function<void(bool)> done)
{
    return new LivenessProbe(target, std::move(done));
}
} // namespace

TunnelLiveness::TunnelLiveness(QObject* parent)
    : TunnelLiveness(Timing(), monotonicMs, startLivenessProbe, true, parent)
{
    m_relayQueueGauge = [](const ForwardTarget& target) {
        return RelayQueue::backlog(target.toolPid, target.relayPort, target.port);
    };
}

TunnelLiveness::TunnelLiveness(Timing timing, Clock clock, ProbeStarter starter, bool timers, QObject* parent)
    : QObject(parent)
    , m_timing(timing)
    , m_clock(std::move(clock))
    , m_start(std::move(starter))
    , m_timers(timers)
{
    // Children, so that they move to the front's thread with this object.
    m_idle.setParent(this);
    m_bound.setParent(this);
    m_idle.setInterval(m_timing.idlePeriodMs);
    // A late idle check costs nothing; waking the machine more often for it would.
    m_idle.setTimerType(Qt::VeryCoarseTimer);
    m_bound.setSingleShot(true);
    // The verdict and its figure are taken when it fires; a coarse timer may fire 5 % early.
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_idle, &QTimer::timeout, this, &TunnelLiveness::idleTick);
    connect(&m_bound, &QTimer::timeout, this, &TunnelLiveness::boundReached);
}

TunnelLiveness::~TunnelLiveness()
{
    cancelCheck();
}

int TunnelLiveness::boundMs() const
{
    if (m_smoothedRttMs < 0) {
        return m_timing.maxBoundMs;
    }
    const qint64 scaled = m_smoothedRttMs * m_timing.boundRttFactor;
    return int(std::clamp<qint64>(scaled, m_timing.minBoundMs, m_timing.maxBoundMs));
}

void TunnelLiveness::setTarget(const ForwardTarget& target, quint64 generation)
{
    cancelCheck();
    m_target = target;
    m_generation = generation;
    m_declared = false;
    m_lastProgressAt = m_clock();
    // Another tunnel may lead to another relay, nearer or farther.
    m_smoothedRttMs = -1;
    if (!m_target.isValid()) {
        m_idle.stop();
        return;
    }
    if (m_timers) {
        m_idle.start();
    }
    // A new tunnel's first answer also tells how long answers take on it.
    startCheck();
}

void TunnelLiveness::withdraw()
{
    cancelCheck();
    m_target = ForwardTarget();
    m_declared = false;
    m_idle.stop();
}

void TunnelLiveness::noteProgress(quint64 generation)
{
    if (generation == m_generation) {
        m_lastProgressAt = m_clock();
    }
}

void TunnelLiveness::answerOverdue(quint64 generation)
{
    if (generation != m_generation || m_clock() - m_lastProgressAt < m_timing.recentProgressMs) {
        return;
    }
    checkNow();
}

void TunnelLiveness::checkNow()
{
    if (m_target.isValid() && !m_declared && !m_probe) {
        startCheck();
    }
}

void TunnelLiveness::idleTick()
{
    if (!m_target.isValid() || m_declared || m_probe) {
        return;
    }
    const qint64 lastSign = std::max(m_lastProgressAt, m_lastAnswerAt);
    if (m_clock() - lastSign >= m_timing.idlePeriodMs) {
        startCheck();
    }
}

void TunnelLiveness::startCheck()
{
    m_checkStartedAt = m_clock();
    m_movedAt = m_checkStartedAt;
    const quint64 serial = ++m_checkSerial;
    // A cancelled check may still answer before it is deleted; the serial tells it from the current one.
    m_probe = m_start(m_target, [this, serial](bool reached) {
        if (serial == m_checkSerial) {
            answered(reached);
        }
    });
    armWait();
}

void TunnelLiveness::armWait()
{
    m_waitStartedAt = m_clock();
    m_uploadMark.reset();
    m_relayQueueMark.reset();
    if (m_uploadGauge) {
        m_uploadMark = m_uploadGauge();
    }
    if (m_relayQueueGauge) {
        m_relayQueueMark = m_relayQueueGauge(m_target);
    }
    if (m_timers) {
        m_bound.start(boundMs());
    }
}

bool TunnelLiveness::uploading() const
{
    // What the tool took from the browser's connections, less what it still holds on the way: what
    // reached the relay. While that grows the relay takes an upload, and the answer waits behind it.
    qint64 moved = 0;
    if (m_uploadMark && m_uploadGauge) {
        moved += m_uploadGauge() - *m_uploadMark;
    }
    if (m_relayQueueMark && m_relayQueueGauge) {
        if (const std::optional<qint64> held = m_relayQueueGauge(m_target)) {
            moved += *m_relayQueueMark - *held;
        }
    }
    return moved >= m_timing.minUploadBytes;
}

void TunnelLiveness::answered(bool reached)
{
    if (!m_probe) {
        return;
    }
    if (reached) {
        const qint64 now = m_clock();
        const qint64 rtt = now - m_checkStartedAt;
        m_smoothedRttMs = m_smoothedRttMs < 0 ? rtt : (7 * m_smoothedRttMs + rtt) / 8;
        m_lastAnswerAt = now;
    }
    cancelCheck();
}

bool TunnelLiveness::holdsUpload() const
{
    // Still on its way: in the front, or held by the tool.
    qint64 held = m_waitingGauge ? m_waitingGauge() : 0;
    if (m_relayQueueGauge) {
        held += m_relayQueueGauge(m_target).value_or(0);
    }
    return held >= m_timing.minUploadBytes;
}

void TunnelLiveness::boundReached()
{
    if (!m_probe) {
        return;
    }
    const qint64 now = m_clock();
    if (m_lastProgressAt > m_waitStartedAt || uploading()) {
        // Bytes came through meanwhile: the answer is only queued behind them.
        m_movedAt = now;
        armWait();
        return;
    }
    if (holdsUpload() && now - m_movedAt < m_timing.uploadStallMs) {
        // A slow link with an upload on it pauses for seconds when it loses a packet.
        armWait();
        return;
    }
    const qint64 silentMs = now - m_checkStartedAt;
    cancelCheck();
    m_declared = true;
    Q_EMIT silent(m_generation, silentMs);
}

void TunnelLiveness::cancelCheck()
{
    ++m_checkSerial;
    m_bound.stop();
    if (m_probe) {
        QObject* probe = m_probe;
        m_probe = nullptr;
        probe->deleteLater();
    }
}

} // namespace qm
