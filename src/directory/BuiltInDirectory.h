#pragma once

#include "directory/ServerInfo.h"

#include <QStringList>

namespace qm {

// The directory used when the service's own can not be fetched: five regions and five relays
// whose hosts come from the deployment file.
class BuiltInDirectory {
public:
    static ServerInfo make(const QStringList& relayHosts);
};

} // namespace qm
