/*
 * Builds a fixed directory: five regions with ids 1 to 5, then five servers on port 443 whose
 * hosts are taken by position from relayHosts, and a fixed remote file name.
 */
#include "directory/BuiltInDirectory.h"

#include <QPair>

namespace qm {

ServerInfo BuiltInDirectory::make(const QStringList& relayHosts)
{
    ServerInfo info;
    const QList<QPair<QString, qint64>> regionTable = {
        {QStringLiteral("すべて"), 1},       {QStringLiteral("香港"), 2},         {QStringLiteral("日本（すべて）"), 3},
        {QStringLiteral("日本（東京）"), 4}, {QStringLiteral("日本（大阪）"), 5},
    };
    for (const auto& [name, id] : regionTable) {
        info.regions.append(std::make_shared<QMRegion>(name, id));
    }
    const QStringList names = {QStringLiteral("香港サーバー01"), QStringLiteral("香港サーバー02"),
                               QStringLiteral("東京サーバー01"), QStringLiteral("東京サーバー02"),
                               QStringLiteral("大阪サーバー01")};
    // Row i lists the indexes into regionTable that server i belongs to; index 0 is in every row,
    // so every server is in the first region.
    const QList<QList<int>> memberOf = {{0, 1}, {0, 1}, {0, 2, 3}, {0, 2, 3}, {0, 2, 4}};
    for (int i = 0; i < names.size(); ++i) {
        QMRegionList in;
        for (int r : memberOf.at(i)) {
            in.append(info.regions.at(r));
        }
        // value(i) gives an empty host when relayHosts has fewer than i+1 entries; hosts beyond
        // the fifth are not used.
        info.servers.append(std::make_shared<SshServer>(relayHosts.value(i), QStringLiteral("443"), names.at(i), in));
    }
    info.remoteFileName = QStringLiteral("/var/quillmere/file");
    return info;
}

} // namespace qm
