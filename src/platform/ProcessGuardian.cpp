#include "platform/ProcessGuardian.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {

int g_fd = -1;
pid_t g_owner = 0; // the process that forked the helper; a forked child of ours must not reuse it

// Everything below runs in the helper, a forked copy of a possibly multi-threaded process:
// async-signal-safe calls and fixed storage only, no allocation.
constexpr int kMaxGroups = 16384;
constexpr long kKillDelayNs = 1500L * 1000L * 1000L;

[[noreturn]] void guard(int fd)
{
    static pid_t groups[kMaxGroups];
    int count = 0;
    // We are in no terminal's foreground group and ignore the signals meant for the app: the app
    // ends its own children on those, and we act on its end whatever it is.
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        int32_t message = 0;
        const ssize_t n = ::recv(fd, &message, sizeof message, 0);
        if (n < 0) {
            continue; // EINTR
        }
        if (n == 0) {
            break; // the app has ended
        }
        if (n != sizeof message || message == 0) {
            continue;
        }
        if (message > 0) {
            if (count < kMaxGroups) {
                groups[count++] = pid_t(message);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == pid_t(-message)) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    if (count > 0) {
        for (int i = 0; i < count; ++i) {
            ::kill(-groups[i], SIGTERM);
        }
        timespec delay{0, kKillDelayNs % 1000000000L};
        delay.tv_sec = kKillDelayNs / 1000000000L;
        while (::nanosleep(&delay, &delay) != 0) {
        }
        for (int i = 0; i < count; ++i) {
            ::kill(-groups[i], SIGKILL);
        }
    }
    ::_exit(0);
}

} // namespace

bool ProcessGuardian::ensureStarted()
{
    if (g_fd >= 0 && g_owner == ::getpid()) {
        return true;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Keep nothing of the app open but the standard streams and our end of the socket, so that
        // no port, pipe or file of the app stays held by the helper.
        const int keep = fds[1];
        if (keep > 3) {
            ::close_range(3, unsigned(keep) - 1, 0);
        }
        ::close_range(unsigned(keep) + 1, ~0U, 0);
        guard(keep);
    }
    ::close(fds[1]);
    g_fd = fds[0];
    g_owner = ::getpid();
    return true;
}

int ProcessGuardian::registrationFd()
{
    return g_owner == ::getpid() ? g_fd : -1;
}

void ProcessGuardian::registerGroupFromChild(int fd, pid_t group)
{
    if (fd < 0) {
        return;
    }
    const int32_t message = int32_t(group);
    ::send(fd, &message, sizeof message, MSG_NOSIGNAL);
}

void ProcessGuardian::unregisterGroup(pid_t group)
{
    const int fd = registrationFd();
    if (fd < 0 || group <= 0) {
        return;
    }
    const int32_t message = -int32_t(group);
    ::send(fd, &message, sizeof message, MSG_NOSIGNAL);
}

void ProcessGuardian::signalGroup(pid_t group, int signal)
{
    if (group <= 0) {
        return;
    }
    if (::kill(-group, signal) != 0) {
        ::kill(group, signal);
    }
}

} // namespace qm
