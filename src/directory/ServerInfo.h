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
    QStringList skipped; // log lines about elements left out (a bounded number) and fields read as they are
};

} // namespace qm
