#pragma once

#include "model/QMRegion.h"
#include "model/SshServer.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace qm {

// The service's directory as one answer gave it.
struct ServerInfo {
    QString remoteFileName;
    std::optional<QString> authCode;
    QMRegionList regions;
    SshServerList servers;
};

struct ServerInfoParseResult {
    bool usable = false;
    ServerInfo info;
    QString error;       // why the answer is not usable (empty when usable)
    QStringList skipped; // one log line per element left out
};

// Bytes in, directory out: an answer counts only with a `user` document element that carries a
// safe `remoteFileName`; malformed or unsafe region and server elements are skipped.
ServerInfoParseResult parseServerInfo(const QByteArray& body);

} // namespace qm
