/*
 * Polls a reachability probe on a timer and emits networkStatusChanged only when the answer flips.
 * checkNetwork sets m_probing before asking and answered clears it, so at most one question is
 * outstanding; ticks that arrive meanwhile are dropped, not queued.
 */
#include "netwatch/NetworkWatch.h"

#include "netwatch/ReachabilityProbe.h"
#include "platform/QMLogger.h"

namespace qm {

NetworkWatch::NetworkWatch(ReachabilityProbe* probe, QObject* parent)
    : QObject(parent)
    , m_probe(probe)
{
    // Parenting the probe here ties its deletion to this object's.
    m_probe->setParent(this);
    connect(&m_timer, &QTimer::timeout, this, &NetworkWatch::checkNetwork);
}

void NetworkWatch::start(int intervalMs)
{
    m_timer.start(intervalMs);
}

void NetworkWatch::checkNetwork()
{
    if (m_probing) {
        return;
    }
    m_probing = true;
    // The probe is our child, so it cannot answer after we are gone.
    m_probe->probe([this](bool available) { answered(available); });
}

void NetworkWatch::answered(bool available)
{
    m_probing = false;
    if (available == m_isNetworkAvailable) {
        return;
    }
    QM_LOG_AS("checkNetwork", QStringLiteral("Network status has been changed."));
    m_isNetworkAvailable = available;
    Q_EMIT networkStatusChanged(available);
}

} // namespace qm
