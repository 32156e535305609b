#pragma once

#include "tunnel/ForwardTarget.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

namespace qm {

class Downstream;

// Downstreams of one tunnel started ahead of need, so that a new connection finds its channel to the
// relay already open: starting the tool takes tens of milliseconds, most of it the tool's own start.
// Refilled as they are taken; members that end or grow old are replaced, but a tunnel whose
// downstreams keep ending at once is not hammered.
class DownstreamPool : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultSize = 6;
    // The relay's proxy may close a channel that stays idle; members are renewed well before.
    static constexpr int kMaxIdleMs = 60000;

    DownstreamPool(const ForwardTarget& target, int size, QObject* parent = nullptr);
    ~DownstreamPool() override;

    // A pooled downstream if one is ready, else one started now; the caller owns it.
    Downstream* take();
    // Keeps no more downstreams ready (a replaced tunnel); what was taken is not affected.
    void stop();
    int readyCount() const { return int(m_ready.size()); }
    const ForwardTarget& target() const { return m_target; }

Q_SIGNALS:
    // A downstream ended before it was used, saying `said`; for one log line per tunnel.
    void downstreamFailed(const QByteArray& said);

private:
    Downstream* start();
    void refill();
    void renewOld();

    ForwardTarget m_target;
    int m_size;
    bool m_stopped = false;
    QList<Downstream*> m_ready;
    QTimer m_refill;
    QTimer m_renew;
    // Quick successive failures slow the refill down.
    int m_quickFailures = 0;
};

} // namespace qm
