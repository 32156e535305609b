/*
 * Logs each relay server's host and port, one line apiece.
 */
#include "model/ServerListing.h"

#include "platform/QMLogger.h"

namespace qm {

void showSshServers(const SshServerList& servers)
{
    const QString nil = QStringLiteral("nil");
    for (const SshServerPtr& s : servers) {
        // Only a null QString prints as nil; an empty but non-null host or port prints as nothing.
        const QString host = s->host().isNull() ? nil : s->host();
        const QString port = s->port().isNull() ? nil : s->port();
        QM_LOG_AS("showSshServers", QStringLiteral("host: ") + host + QStringLiteral("\tport: ") + port);
    }
}

} // namespace qm
