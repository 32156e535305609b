/*
 * Filters a relay list against the deployment's host-key pins, dropping and logging each relay
 * that the pins leave out, while the rest keep their order.
 */
#include "chooser/PinnedRelays.h"

#include "platform/QMLogger.h"
#include "platform/ToolProfile.h"

namespace qm {

SshServerList PinnedRelays::keep(const ToolPaths& tools, const SshServerList& servers)
{
    SshServerList kept;
    for (const SshServerPtr& server : servers) {
        // A null entry is never checked against the pins, so it passes through to the kept list.
        if (server && ToolProfile::leftOutByPins(tools, server->host())) {
            QM_LOG_AS("PinnedRelays", QStringLiteral("Leaving out ") + server->host() + QStringLiteral(" (") +
                                          server->port() +
                                          QStringLiteral("): the deployment pins relays' host keys and not this one"));
            continue;
        }
        kept.append(server);
    }
    return kept;
}

} // namespace qm
