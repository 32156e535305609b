#pragma once

#include "platform/ToolPaths.h"

#include <QString>

#include <optional>

namespace qm {

class UserDefaults;

// The relay of the latest completed tunnel, for a quick start at the next login: its host, port and
// the host key its tools accepted. Not a secret; kept in the plain settings.
class LastRelay {
public:
    static inline const QString HOST_KEY = QStringLiteral("quillmere.relayhost");
    static inline const QString PORT_KEY = QStringLiteral("quillmere.relayport");
    static inline const QString HOSTKEY_KEY = QStringLiteral("quillmere.relaykey");

    struct Relay {
        QString host;
        QString port;
        QString hostKey;
        bool operator==(const Relay&) const = default;
    };

    explicit LastRelay(UserDefaults* defaults);

    std::optional<Relay> load() const;
    // Written at once, and only when it changed.
    void save(const Relay& relay);
    // The key the tools hold for host:port now: the deployment's pin, else what their profile
    // caches; empty when they hold none (the relay is trusted at its next first contact).
    static QString acceptedKey(const ToolPaths& tools, const QString& host, const QString& port);

private:
    UserDefaults* m_defaults;
};

} // namespace qm
