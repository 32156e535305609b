#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qm::test {

// A dbus-daemon of the test's own, so nothing reaches the desktop's session bus.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool isUp() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection to this bus under a name of the caller's; closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace qm::test
