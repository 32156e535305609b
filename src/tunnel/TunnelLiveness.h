#pragma once

#include "tunnel/ForwardTarget.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace qm {

// Tells whether the current tunnel still carries, so that a relay that went silent without closing
// its connection is given up in seconds rather than after the kernel's retransmission time-out. A
// check is one small request of our own through the tunnel; any answer counts. Bytes moving through
// the tunnel either way count as well: a slow relay that still carries is never given up.
// Lives on the front's thread; nothing here logs per check.
class TunnelLiveness : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // A check when nothing has moved for this long.
        int idlePeriodMs = 10000;
        // The wait for a check's answer: a multiple of the answers seen so far, within these bounds.
        int minBoundMs = 1500;
        int maxBoundMs = 3000;
        int boundRttFactor = 8;
        // Traffic this recent makes a check asked for by a waiting connection needless.
        int recentProgressMs = 1000;
        // An upload of which at least this much reached the relay during a wait keeps the wait going:
        // the answer is queued behind it. What the tunnel tool swallows into its buffers does not
        // count, and requests a frozen relay's browser sends are less.
        qint64 minUploadBytes = 16 * 1024;
        // While the tunnel tool still holds that much for the relay, a wait with nothing moving is
        // given this long: a slow link pauses for seconds after a lost packet.
        int uploadStallMs = 8000;
    };
    using Clock = std::function<qint64()>;
    // Starts one check through `target`; `done(true)` once something came back, `done(false)` when
    // the check could not be made at all (the tool let go of its port). The returned object is the
    // check's; deleting it cancels the check.
    using ProbeStarter = std::function<QObject*(const ForwardTarget& target, std::function<void(bool)> done)>;
    // Bytes of the browser's the current tunnel has taken so far.
    using UploadGauge = std::function<qint64()>;
    // What the tunnel tool holds on its way to the relay (unread, or sent and not yet acknowledged),
    // if known.
    using RelayQueueGauge = std::function<std::optional<qint64>(const ForwardTarget&)>;

    explicit TunnelLiveness(QObject* parent = nullptr);
    // Tests: a clock of their own, probes of their own, no timers (they call idleTick/boundReached).
    TunnelLiveness(Timing timing, Clock clock, ProbeStarter starter, bool timers, QObject* parent = nullptr);
    ~TunnelLiveness() override;

    void setUploadGauge(UploadGauge gauge) { m_uploadGauge = std::move(gauge); }
    // Bytes of the browser's the front holds for the current tunnel that its tool has not taken yet.
    void setWaitingGauge(UploadGauge gauge) { m_waitingGauge = std::move(gauge); }
    void setRelayQueueGauge(RelayQueueGauge gauge) { m_relayQueueGauge = std::move(gauge); }
    void setTarget(const ForwardTarget& target, quint64 generation);
    // The tunnel is going or gone: no verdict on it any more.
    void withdraw();
    void noteProgress(quint64 generation);
    // A connection has waited long for an answer; checked unless traffic just proved the tunnel.
    void answerOverdue(quint64 generation);
    // After a wake or a network change: the tunnel is not trusted until it answers.
    void checkNow();

    void idleTick();
    void boundReached();
    bool isChecking() const { return m_probe != nullptr; }
    // The wait for an answer in force now.
    int boundMs() const;

Q_SIGNALS:
    // No answer and no traffic for `silentMs`: the tunnel of `generation` no longer carries.
    void silent(quint64 generation, qint64 silentMs);

private:
    void startCheck();
    void answered(bool reached);
    void cancelCheck();
    void armWait();
    bool uploading() const;
    bool holdsUpload() const;

    Timing m_timing;
    Clock m_clock;
    ProbeStarter m_start;
    bool m_timers;
    QTimer m_idle;
    QTimer m_bound;
    UploadGauge m_uploadGauge;
    UploadGauge m_waitingGauge;
    std::optional<qint64> m_uploadMark;
    RelayQueueGauge m_relayQueueGauge;
    std::optional<qint64> m_relayQueueMark;
    ForwardTarget m_target;
    quint64 m_generation = 0;
    bool m_declared = false;
    QObject* m_probe = nullptr;
    quint64 m_checkSerial = 0;
    qint64 m_checkStartedAt = 0;
    // The current stretch of the wait: bytes moving within it make it start over.
    qint64 m_waitStartedAt = 0;
    // When the last check saw bytes move, or began.
    qint64 m_movedAt = 0;
    qint64 m_lastProgressAt = 0;
    qint64 m_lastAnswerAt = 0;
    qint64 m_smoothedRttMs = -1;
};

} // namespace qm
