#pragma once

#include "model/SshServer.h"

namespace qm {

// One log line per server: its host and port, "nil" for an absent value.
void showSshServers(const SshServerList& servers);

} // namespace qm
