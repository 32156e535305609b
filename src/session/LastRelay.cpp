/*
 * Keeps the latest completed tunnel's relay in the plain settings and reads it back. A relay is
 * only loaded when both host and port are set. The stored host key comes from acceptedKey, so it
 * can be compared with the key the tools hold at the next login.
 */
#include "session/LastRelay.h"

#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "platform/ToolProfile.h"
#include "platform/UserDefaults.h"

namespace qm {

LastRelay::LastRelay(UserDefaults* defaults)
    : m_defaults(defaults)
{
}

std::optional<LastRelay::Relay> LastRelay::load() const
{
    const std::optional<QString> host = m_defaults->stringForKey(HOST_KEY);
    const std::optional<QString> port = m_defaults->stringForKey(PORT_KEY);
    // A missing or empty host or port means no relay. A missing host key loads as empty.
    if (!host || !port || host->isEmpty() || port->isEmpty()) {
        return std::nullopt;
    }
    return Relay{*host, *port, m_defaults->stringForKey(HOSTKEY_KEY).value_or(QString())};
}

void LastRelay::save(const Relay& relay)
{
    // Comparing with what is stored skips both the write and the sync when nothing changed.
    if (load() == relay) {
        return;
    }
    m_defaults->setString(HOST_KEY, relay.host);
    m_defaults->setString(PORT_KEY, relay.port);
    m_defaults->setString(HOSTKEY_KEY, relay.hostKey);
    if (!m_defaults->synchronize()) {
        QM_LOG(QStringLiteral("The settings could not be written to ") + m_defaults->fileName());
    }
}

QString LastRelay::acceptedKey(const ToolPaths& tools, const QString& host, const QString& port)
{
    const QString pin = ToolProfile::pinFor(tools, host);
    // A deployment pin wins over the profile cache. The "pin " prefix keeps its form apart from
    // cached keys.
    if (!pin.isEmpty()) {
        return QStringLiteral("pin ") + pin;
    }
    QString problem;
    const QString profile = QMEnv::prepareToolProfileDir(tools.puttyDir, &problem);
    // Empty when the profile directory cannot be prepared. The problem text is not used.
    return profile.isEmpty() ? QString() : ToolProfile::cachedHostKeys(profile, host, port);
}

} // namespace qm
