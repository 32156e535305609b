#include "platform/SleepWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <ctime>

namespace qm {

namespace {
const QString Login1 = QStringLiteral("org.freedesktop.login1");
constexpr int AnswerTimeoutMs = 2000;

qint64 clockMs(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

SleepWatch::SleepWatch(QObject* parent)
    : QObject(parent)
    , m_boottime([] { return clockMs(CLOCK_BOOTTIME); })
    , m_monotonic([] { return clockMs(CLOCK_MONOTONIC); })
{
    m_lastSuspended = suspendedSoFar();
    m_clockTimer.setTimerType(Qt::VeryCoarseTimer);
    m_clockTimer.setInterval(CheckIntervalMs);
    connect(&m_clockTimer, &QTimer::timeout, this, &SleepWatch::checkClocks);
}

void SleepWatch::start()
{
    if (m_clockTimer.isActive()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        // With the service named, QtDBus passes on only what the name's owner sends, and follows the
        // name should logind start later.
        bus.connect(Login1, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        QDBusMessage question = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        question << Login1;
        // Asked without waiting: the GUI thread never blocks on the bus. The answer comes after the
        // bus has taken the match above, so once logind is known to be there, it is heard.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(question, AnswerTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
            const QDBusMessage reply = answer->reply();
            m_logind = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
            answer->deleteLater();
        });
    }
    m_lastSuspended = suspendedSoFar();
    m_clockTimer.start();
}

void SleepWatch::setClocks(Clock boottimeMs, Clock monotonicMs)
{
    m_boottime = std::move(boottimeMs);
    m_monotonic = std::move(monotonicMs);
    m_lastSuspended = suspendedSoFar();
}

qint64 SleepWatch::suspendedSoFar() const
{
    return m_boottime() - m_monotonic();
}

void SleepWatch::checkClocks()
{
    const qint64 now = suspendedSoFar();
    const qint64 grown = now - m_lastSuspended;
    m_lastSuspended = now;
    if (grown > JumpThresholdMs) {
        // Whichever notices the wake first reports it: logind's own announcement, should it come
        // after this, is then left out.
        m_sleepStartedAt = -1;
        Q_EMIT woke(grown);
    }
}

void SleepWatch::prepareForSleep(bool start)
{
    if (start) {
        if (m_sleepStartedAt < 0) {
            m_sleepStartedAt = m_boottime();
            Q_EMIT aboutToSleep();
        }
        return;
    }
    // Without its announcement, the wake was reported already or is left to the clocks.
    if (m_sleepStartedAt < 0) {
        return;
    }
    const qint64 slept = m_boottime() - m_sleepStartedAt;
    m_sleepStartedAt = -1;
    // The jump, if the timer has not seen it yet, belongs to this wake.
    m_lastSuspended = suspendedSoFar();
    Q_EMIT woke(slept >= 0 ? slept : -1);
}

} // namespace qm
