#pragma once

#include "model/SshServer.h"
#include "platform/ToolPaths.h"

namespace qm {

// The relays a login may use. Once the deployment pins any relay's host key, the directory's relays
// without a pin are left out: not measured, not in the menu, never sent the password.
class PinnedRelays {
public:
    // `servers` without the relays the pins leave out, one log line for each.
    static SshServerList keep(const ToolPaths& tools, const SshServerList& servers);
};

} // namespace qm
