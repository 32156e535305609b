#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace qm::test {

// A notification service that records every Notify call and answers with a fresh id (or the one to
// replace), as a desktop's would.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        uint id;
    };

    // Registers on the connection as org.freedesktop.Notifications.
    bool registerOn(QDBusConnection bus);
    const QList<Call>& calls() const { return m_calls; }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities() const { return {QStringLiteral("body")}; }

private:
    QList<Call> m_calls;
    uint m_nextId = 1;
};

} // namespace qm::test
