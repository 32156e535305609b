/*
 * Exports every slot at the notifications object path, claims the service name, and records each
 * Notify call with the id it returned.
 */
#include "support/StandInNotifications.h"

namespace qm::test {

bool StandInNotifications::registerOn(QDBusConnection bus)
{
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint StandInNotifications::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap& hints,
                                  int timeout)
{
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    Q_UNUSED(timeout);
    // A nonzero replacesId is returned unchanged; otherwise ids count up from 1. Three fresh calls
    // get 1, 2 and 3, and a later call replacing 2 returns 2 while the next fresh id stays 4.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    m_calls.append({appName, replacesId, icon, summary, body, id});
    return id;
}

} // namespace qm::test
