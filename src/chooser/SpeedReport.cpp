/*
 * Builds the speed report's form body: one "qmid" pair, then three indexed pairs per server in
 * list order, joined with '&'.
 */
#include "chooser/SpeedReport.h"

#include "model/TextRendering.h"
#include "platform/QueryEncoding.h"

#include <QByteArrayList>

namespace qm {

QByteArray SpeedReport::body(const QString& id, const SshServerList& servers)
{
    QByteArrayList params;
    // One slot for the id plus three per server, so two servers reserve seven entries.
    params.reserve(1 + 3 * servers.size());
    params.append(QueryEncoding::pair("qmid", id));
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const SshServer& server = *servers.at(i);
        // The index is the list position, so the first server's keys read "servers[0][ip]",
        // "servers[0][port]" and "servers[0][speed]".
        const QByteArray prefix = "servers[" + QByteArray::number(i) + "]";
        params.append(QueryEncoding::pair(prefix + "[ip]", server.host()));
        params.append(QueryEncoding::pair(prefix + "[port]", server.port()));
        params.append(QueryEncoding::pair(prefix + "[speed]", formatDouble(server.speed())));
    }
    return params.join('&');
}

} // namespace qm
