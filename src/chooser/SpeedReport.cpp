#include "chooser/SpeedReport.h"

#include "model/TextRendering.h"

#include <QByteArrayList>
#include <QUrl>

namespace qm {

namespace {
QByteArray param(const QByteArray& key, const QString& value)
{
    return key + '=' + QUrl::toPercentEncoding(value);
}
} // namespace

QByteArray SpeedReport::body(const QString& id, const SshServerList& servers)
{
    QByteArrayList params;
    params.reserve(1 + 3 * servers.size());
    params.append(param("qmid", id));
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const SshServer& server = *servers.at(i);
        const QByteArray prefix = "servers[" + QByteArray::number(i) + "]";
        params.append(param(prefix + "[ip]", server.host()));
        params.append(param(prefix + "[port]", server.port()));
        params.append(param(prefix + "[speed]", formatDouble(server.speed())));
    }
    return params.join('&');
}

} // namespace qm
