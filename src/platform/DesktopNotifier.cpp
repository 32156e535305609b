/*
 * Shows desktop notices through the freedesktop Notifications D-Bus service, with a
 * caller-supplied fallback when the bus is down or the call fails. notify() asks NoticeThrottle
 * whether a kind may go out now; held-back kinds are sent later by deliverDue() when m_dueTimer
 * fires, and the timer is re-armed from the throttle's next due time after each change. send()
 * reuses the bubble id remembered per lost/back pair so the service replaces the earlier bubble.
 */
#include "platform/DesktopNotifier.h"

#include "platform/QMLogger.h"
#include "platform/UserDefaults.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace qm {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Lost and back notices of one link share a bubble.
int pairOf(NoticeKind kind)
{
    // Kinds that map to 0 share no bubble and always ask for a new one.
    switch (kind) {
    case NoticeKind::Connected:
    case NoticeKind::ConnectionLost:
        return 1;
    case NoticeKind::NetworkLost:
    case NoticeKind::NetworkBack:
        return 2;
    default:
        return 0;
    }
}
} // namespace

QString DesktopNotifier::settingsKey()
{
    return QStringLiteral("quillmere.notifications");
}

bool DesktopNotifier::enabledIn(const UserDefaults& defaults)
{
    const QString value = defaults.stringForKey(settingsKey()).value_or(QString()).trimmed().toLower();
    // An unset key reads as empty and so counts as enabled; any value other than these four
    // enables notices.
    return !(value == QLatin1String("off") || value == QLatin1String("0") || value == QLatin1String("false") ||
             value == QLatin1String("no"));
}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, qint64 throttleIntervalMs, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_throttle(throttleIntervalMs)
{
    m_clock.start();
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &DesktopNotifier::deliverDue);
}

bool DesktopNotifier::notify(NoticeKind kind, const QString& relayName)
{
    if (!m_enabled) {
        return false;
    }
    const bool admitted = m_throttle.admit(kind, m_clock.elapsed());
    // Re-armed even when the notice went out, since admit() may have changed the throttle's next
    // due time.
    armDueTimer();
    if (!admitted) {
        QM_LOG(QStringLiteral("notice held back: ") + m_texts(kind, {}).summary);
        return false;
    }
    send(kind, m_texts(kind, relayName));
    return true;
}

void DesktopNotifier::armDueTimer()
{
    const qint64 next = m_throttle.nextDueMs();
    if (next < 0) {
        m_dueTimer.stop();
        return;
    }
    // For example, due at 12000 ms with 11500 ms elapsed gives a 500 ms timer; an overdue time
    // gives 0 and fires at once.
    m_dueTimer.start(int(qMax<qint64>(0, next - m_clock.elapsed())));
}

void DesktopNotifier::deliverDue()
{
    if (m_enabled) {
        for (NoticeKind kind : m_throttle.takeDue(m_clock.elapsed())) {
            send(kind, m_texts(kind, {}));
        }
    }
    armDueTimer();
}

void DesktopNotifier::send(NoticeKind kind, const NoticeText& text)
{
    auto fallBack = [this, text] {
        if (m_fallback) {
            m_fallback(text);
            Q_EMIT delivered(text, 0);
        }
    };
    if (!m_bus.isConnected()) {
        fallBack();
        return;
    }
    const int pair = pairOf(kind);
    // Notify takes the application name, the id of a bubble to replace (0, which value() gives for
    // an unseen pair, asks for a new one), icon, summary, body, actions, hints and an expiry of
    // -1, the server's default.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The service must already run: starting one on demand could outlast our time-out.
    call.setAutoStartService(false);
    // Servers may read the body as markup; a relay name from the directory is shown as it is.
    call << QStringLiteral("Quillmere") << m_bubbleOfPair.value(pair) << QStringLiteral("network-vpn") << text.summary
         << text.body.toHtmlEscaped() << QStringList() << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, pair, text, fallBack] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            QM_LOG(QStringLiteral("no notification service: ") + reply.error().name());
            fallBack();
            return;
        }
        if (pair != 0) {
            // Only paired kinds remember their id; the next notice of the same pair replaces this
            // bubble.
            m_bubbleOfPair.insert(pair, reply.value());
        }
        Q_EMIT delivered(text, reply.value());
    });
}

} // namespace qm
