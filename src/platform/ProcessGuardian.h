#pragma once

#include <sys/types.h>

namespace qm {

// Makes sure that no process group we start outlives us, even when we are killed with SIGKILL.
// A small helper process is forked once, before the first child; it holds one end of a socket
// whose other end only we hold. Each child registers its own process group from between fork and
// exec (so no window exists in which a started group is unknown), and we unregister a group once
// it is empty. When our end closes, however we ended, the helper sends SIGTERM to every group
// still registered and SIGKILL a moment later, then exits.
class ProcessGuardian {
public:
    // Forks the helper if it is not running yet. Returns false when it could not be started;
    // children are then still grouped and stopped by us, only not after a SIGKILL of ours.
    static bool ensureStarted();
    // The socket a child writes its registration to; -1 without a helper. Close-on-exec.
    static int registrationFd();
    // Async-signal-safe: called in the child between fork and exec with its own pid.
    static void registerGroupFromChild(int fd, pid_t group);
    // Called by us when a group has ended and nothing of it is left to end.
    static void unregisterGroup(pid_t group);
    // Sends `signal` to the whole group (falls back to the leader when the group is already gone).
    static void signalGroup(pid_t group, int signal);
};

} // namespace qm
