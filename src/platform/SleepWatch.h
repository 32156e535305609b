#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace qm {

// The system's sleep and wake. logind announces both on the system bus; where it is missing, a
// wake still shows as a jump between CLOCK_BOOTTIME and CLOCK_MONOTONIC, since only the former
// counts the time spent suspended. The clocks are checked in both cases; one suspend yields one
// `woke`, from whichever of the two notices it first.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds
    static constexpr int CheckIntervalMs = 1000;
    // More than a late timer could explain.
    static constexpr qint64 JumpThresholdMs = 1500;

    explicit SleepWatch(QObject* parent = nullptr);

    void start();
    // Whether the bus said, after start(), that logind owns its name.
    bool usesLogind() const { return m_logind; }

    // For tests: the clocks (default the system's) and one comparison of them.
    void setClocks(Clock boottimeMs, Clock monotonicMs);
    void checkClocks();

Q_SIGNALS:
    void aboutToSleep();
    // sleptMs: time spent asleep, -1 when unknown.
    void woke(qint64 sleptMs);

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    qint64 suspendedSoFar() const;

    Clock m_boottime;
    Clock m_monotonic;
    QTimer m_clockTimer;
    qint64 m_lastSuspended = 0;
    qint64 m_sleepStartedAt = -1; // boot time at logind's announcement; -1 while awake
    bool m_logind = false;
};

} // namespace qm
