/*
 * Keeps up to m_size downstreams started for one forward target. take() hands one over and
 * schedules a refill. A pooled member's ended() removes it, and the renew timer drops members
 * older than kMaxIdleMs; both lead back to refill(). After stop() nothing is started again.
 */
#include "tunnel/DownstreamPool.h"

#include "tunnel/Downstream.h"

#include <algorithm>

namespace qm {

namespace {
// A downstream that ends sooner than this after its start did not get a channel.
constexpr qint64 kQuickEndMs = 2000;
constexpr int kMaxBackoffMs = 5000;
} // namespace

DownstreamPool::DownstreamPool(const ForwardTarget& target, int size, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_size(size)
{
    m_refill.setParent(this);
    m_refill.setSingleShot(true);
    connect(&m_refill, &QTimer::timeout, this, &DownstreamPool::refill);
    m_renew.setParent(this);
    // Checked every kMaxIdleMs / 4, that is every 15000 ms for the limit of 60000.
    m_renew.setInterval(kMaxIdleMs / 4);
    m_renew.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_renew, &QTimer::timeout, this, &DownstreamPool::renewOld);
    if (m_size > 0) {
        m_renew.start();
    }
    refill();
}

DownstreamPool::~DownstreamPool()
{
    qDeleteAll(m_ready);
}

Downstream* DownstreamPool::take()
{
    Downstream* downstream = nullptr;
    while (!m_ready.isEmpty() && !downstream) {
        Downstream* candidate = m_ready.takeFirst();
        // Cuts the pool's ended() handler, so the pool no longer removes or deletes it once it is
        // handed out.
        candidate->disconnect(this);
        if (candidate->isUsable()) {
            downstream = candidate;
        } else {
            delete candidate;
        }
    }
    if (!downstream) {
        downstream = new Downstream(m_target);
    }
    // Detached from the pool, so destroying the pool leaves it to the caller.
    downstream->setParent(nullptr);
    if (!m_refill.isActive()) {
        m_refill.start(0);
    }
    return downstream;
}

void DownstreamPool::stop()
{
    m_stopped = true;
    m_refill.stop();
    m_renew.stop();
    qDeleteAll(m_ready);
    m_ready.clear();
}

Downstream* DownstreamPool::start()
{
    auto* downstream = new Downstream(m_target, this);
    connect(downstream, &Downstream::ended, this, [this, downstream](const QByteArray& said) {
        m_ready.removeAll(downstream);
        const bool quick = downstream->ageMs() < kQuickEndMs;
        downstream->deleteLater();
        if (quick) {
            // Only the first of a run of quick ends is signalled; the count grows until a slower
            // end resets it.
            if (m_quickFailures++ == 0) {
                Q_EMIT downstreamFailed(said);
            }
        } else {
            m_quickFailures = 0;
        }
        if (!m_stopped && !m_refill.isActive()) {
            // The delay doubles with each quick end: a count of 1 gives 200 ms, 3 gives 800 ms,
            // and from 6 on the 5000 ms cap holds.
            m_refill.start(quick ? std::min(kMaxBackoffMs, 100 << std::min(m_quickFailures, 6)) : 0);
        }
    });
    return downstream;
}

void DownstreamPool::refill()
{
    if (m_stopped) {
        return;
    }
    while (m_ready.size() < m_size) {
        m_ready.append(start());
    }
}

void DownstreamPool::renewOld()
{
    // Iterates over a copy, since removal changes m_ready.
    const QList<Downstream*> ready = m_ready;
    for (Downstream* downstream : ready) {
        if (downstream->ageMs() > kMaxIdleMs) {
            m_ready.removeAll(downstream);
            delete downstream;
        }
    }
    refill();
}

} // namespace qm
