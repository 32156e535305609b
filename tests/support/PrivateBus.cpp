/*
 * Starts a dbus-daemon child in session mode that the test owns and reads its address from the
 * first line the daemon prints. connect() hands out named connections to that address, and the
 * destructor closes each of them before stopping the daemon.
 */
#include "support/PrivateBus.h"

namespace qm::test {

PrivateBus::PrivateBus()
{
    // --nofork keeps the daemon as the QProcess child so it can be terminated, and
    // --print-address=1 sends the address to stdout.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) {
        return;
    }
    // Waits until a whole line has arrived; if none comes, the address stays empty and isUp()
    // reports false.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : m_connections) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(2000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(1000);
        }
    }
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    // Connection names are process-wide: a bus of an earlier test must not lend its connection.
    const QString unique = name + QLatin1Char('@') + m_address;
    m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

} // namespace qm::test
