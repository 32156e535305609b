#pragma once

#include "model/ConnectionState.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace qm {

class LoginSession;

// What the route is doing, for whoever shows it: the relay, how long its tunnel has been up, the
// bytes carried, the throughput and the reconnections. It samples the byte counts once a second
// while at least one watcher is registered, and runs no timer at all otherwise.
class RouteFigures : public QObject {
    Q_OBJECT
public:
    struct Bytes {
        quint64 received = 0; // relay → browser
        quint64 sent = 0;     // browser → relay
    };
    // Bytes per second, each way.
    struct Rate {
        double received = 0;
        double sent = 0;
        double total() const { return received + sent; }
    };
    using Meter = std::function<Bytes()>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    static constexpr int kTickMs = 1000;
    // Two minutes of one-second samples.
    static constexpr int kHistorySize = 120;
    // The throughput shown is the mean of the last few samples, so that a burst does not flicker.
    static constexpr int kSmoothingSamples = 3;

    // Empty clock: the steady clock.
    explicit RouteFigures(Meter meter, Clock clock = {}, QObject* parent = nullptr);
    // The session's front counts the bytes; its state changes drive the tunnel's figures, from the
    // state it is in now.
    static RouteFigures* forSession(LoginSession* session, QObject* parent);

    // Watchers are counted: sampling runs from the first watch() to the last unwatch().
    void watch();
    void unwatch();
    bool isWatched() const { return m_watchers > 0; }

    // A completed tunnel restarts "connected since"; one completed after a loss is a reconnection.
    void connectionChanged(ConnectionState state, const QString& relayName);
    // One reading of the meter and the clock; the timer calls it, tests call it directly.
    void sample();

    QString relayName() const { return m_relay; }
    // None while no tunnel is up.
    std::optional<qint64> connectedForMs() const;
    // As of the last sample or change of the tunnel.
    Bytes bytes() const { return m_bytes; }
    // The mean of the last kSmoothingSamples seconds; none without a sample in the last two seconds.
    std::optional<Rate> throughput() const;
    // Tunnels completed after a loss (a lost tunnel or a lost network); a relay the user picks is not one.
    int reconnections() const { return m_reconnections; }
    // Per-second throughput, oldest first, at most kHistorySize; only what was sampled while watched.
    const std::deque<Rate>& history() const { return m_history; }

Q_SIGNALS:
    // After each sample and each change of the tunnel.
    void updated();

private:
    Meter m_meter;
    Clock m_clock;
    QTimer m_timer; // a child, so that tests can see whether it runs
    int m_watchers = 0;
    QString m_relay;
    std::optional<qint64> m_connectedAt;
    bool m_everConnected = false;
    bool m_lostSinceConnected = false;
    int m_reconnections = 0;
    Bytes m_bytes;
    Bytes m_last; // the last sample's, which the next one's rate starts from
    std::optional<qint64> m_lastAt;
    std::deque<Rate> m_history;
};

} // namespace qm
