#pragma once

#include "platform/NoticeKind.h"
#include "platform/NoticeThrottle.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

namespace qm {

class UserDefaults;

// Desktop notices through org.freedesktop.Notifications on the session bus. Calls are asynchronous;
// when no notification service answers, the fallback (the tray's message, set by the UI) gets the
// notice instead. Throttled by NoticeThrottle; a "back" notice replaces its "lost" bubble.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using Fallback = std::function<void(const NoticeText&)>;
    // What each kind reads; the UI gives the texts.
    using Texts = std::function<NoticeText(NoticeKind kind, const QString& relayName)>;

    // The settings key that switches notices off ("off", "0", "false" or "no").
    static QString settingsKey();
    static bool enabledIn(const UserDefaults& defaults);

    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             qint64 throttleIntervalMs = NoticeThrottle::DefaultIntervalMs, QObject* parent = nullptr);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }
    void setTexts(Texts texts) { m_texts = std::move(texts); }

    // Shows the notice unless switched off or throttled; returns whether it went out.
    bool notify(NoticeKind kind, const QString& relayName = {});

Q_SIGNALS:
    // After the service accepted a notice (id from the service) or the fallback took it (id 0).
    void delivered(const qm::NoticeText& text, uint id);

private:
    void send(NoticeKind kind, const NoticeText& text);
    void armDueTimer();
    void deliverDue();

    QDBusConnection m_bus;
    NoticeThrottle m_throttle;
    QElapsedTimer m_clock;
    QTimer m_dueTimer;
    Fallback m_fallback;
    Texts m_texts = [](NoticeKind, const QString&) { return NoticeText(); };
    bool m_enabled = true;
    QHash<int, uint> m_bubbleOfPair; // pair of lost/back kinds -> the service's id of its last bubble
};

} // namespace qm
