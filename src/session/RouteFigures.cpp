/*
 * Samples the meter's byte counts on a clock. Each reading becomes a per-second rate against the
 * previous one, kept in a bounded history. Watchers are counted, and the one-second timer runs
 * only while at least one is registered. Connection changes feed the relay name, the
 * connected-since time and the reconnection count. throughput smooths the newest rates and reports
 * nothing once the last sample is stale.
 */
#include "session/RouteFigures.h"

#include "session/LoginSession.h"
#include "tunnel/ProxyFront.h"

#include <algorithm>
#include <chrono>

namespace qm {

namespace {
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts only grow; a smaller reading (a meter replaced) moves nothing rather than a huge figure.
double perSecond(quint64 now, quint64 before, qint64 elapsedMs)
{
    // Scaled by the elapsed time; for example, 3,000 more bytes over 1,500 ms gives 2,000 bytes
    // per second.
    return now > before ? double(now - before) * 1000.0 / double(elapsedMs) : 0.0;
}
} // namespace

RouteFigures::RouteFigures(Meter meter, Clock clock, QObject* parent)
    : QObject(parent)
    , m_meter(std::move(meter))
    , m_clock(clock ? std::move(clock) : Clock(steadyMs))
    , m_timer(this)
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &RouteFigures::sample);
}

RouteFigures* RouteFigures::forSession(LoginSession* session, QObject* parent)
{
    // With no proxy front yet the meter reads zero both ways.
    auto* figures = new RouteFigures(
        [session] {
            const ProxyFront* front = session->proxyFront();
            return front ? Bytes{front->traffic().received(), front->traffic().sent()} : Bytes{};
        },
        {}, parent);
    const auto follow = [figures, session](ConnectionState state) {
        figures->connectionChanged(state, session->currentServerName());
    };
    connect(session, &LoginSession::stateChanged, figures, follow);
    // Made at the first completed tunnel, it would otherwise miss that one.
    if (session->connectionState() == ConnectionState::Connected) {
        follow(ConnectionState::Connected);
    }
    return figures;
}

void RouteFigures::watch()
{
    if (++m_watchers > 1) {
        return;
    }
    // The graph's samples are a second apart: after a pause they would join times that are not adjacent.
    if (m_lastAt && m_clock() - *m_lastAt > 2 * kTickMs) {
        m_history.clear();
        m_lastAt.reset();
    }
    // Sampled at once, so the new watcher sees current figures; after a reset this reading only
    // sets the baseline.
    sample();
    m_timer.start();
}

void RouteFigures::unwatch()
{
    // An unwatch without a matching watch leaves the count at zero instead of going negative.
    if (m_watchers == 0 || --m_watchers > 0) {
        return;
    }
    m_timer.stop();
}

void RouteFigures::connectionChanged(ConnectionState state, const QString& relayName)
{
    if (state == ConnectionState::Connected) {
        // Counted only when a Disconnected came between two completed tunnels; a Connecting state
        // alone never sets the loss flag.
        if (m_everConnected && m_lostSinceConnected) {
            ++m_reconnections;
        }
        m_everConnected = true;
        m_lostSinceConnected = false;
        m_connectedAt = m_clock();
        m_relay = relayName;
    } else {
        // Connecting after a tunnel is a relay being replaced (the user's pick) unless a loss said otherwise.
        if (m_everConnected && state == ConnectionState::Disconnected) {
            m_lostSinceConnected = true;
        }
        m_connectedAt.reset();
    }
    // The byte counts follow the tunnel change at once, not just at the next tick.
    if (m_meter) {
        m_bytes = m_meter();
    }
    Q_EMIT updated();
}

void RouteFigures::sample()
{
    const qint64 now = m_clock();
    const Bytes bytes = m_meter ? m_meter() : Bytes{};
    // The first reading after a reset has no predecessor and yields no rate; `now > *m_lastAt`
    // also keeps the elapsed time above zero.
    if (m_lastAt && now > *m_lastAt) {
        const qint64 elapsed = now - *m_lastAt;
        m_history.push_back(
            {perSecond(bytes.received, m_last.received, elapsed), perSecond(bytes.sent, m_last.sent, elapsed)});
        // Keeps at most kHistorySize rates, dropping the oldest first.
        while (m_history.size() > size_t(kHistorySize)) {
            m_history.pop_front();
        }
    }
    m_last = bytes;
    m_bytes = bytes;
    m_lastAt = now;
    Q_EMIT updated();
}

std::optional<qint64> RouteFigures::connectedForMs() const
{
    if (!m_connectedAt) {
        return std::nullopt;
    }
    // Clamped so that a clock reading older than the connection time shows zero, not a negative
    // duration.
    return std::max<qint64>(0, m_clock() - *m_connectedAt);
}

std::optional<RouteFigures::Rate> RouteFigures::throughput() const
{
    const size_t n = std::min(m_history.size(), size_t(kSmoothingSamples));
    // No rate at all, or a last sample more than two ticks old, gives nothing rather than a frozen
    // figure.
    if (n == 0 || !m_lastAt || m_clock() - *m_lastAt > 2 * kTickMs) {
        return std::nullopt;
    }
    Rate mean;
    for (auto it = m_history.end() - std::ptrdiff_t(n); it != m_history.end(); ++it) {
        mean.received += it->received;
        mean.sent += it->sent;
    }
    // For rates received of 100, 200 and 300, the mean is 200; with fewer samples n is smaller.
    mean.received /= double(n);
    mean.sent /= double(n);
    return mean;
}

} // namespace qm
