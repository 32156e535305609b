#include "netwatch/RouteChangeWatch.h"

#include "platform/QMLogger.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {
constexpr size_t BufferSize = 64 * 1024;
// Enough for any burst; the notifier calls again for the rest, so a flood cannot hold the loop.
constexpr int MaxReadsPerWake = 64;
} // namespace

RouteChangeWatch::RouteChangeWatch(QObject* parent)
    : QObject(parent)
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(CoalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, &RouteChangeWatch::changed);
}

RouteChangeWatch::~RouteChangeWatch()
{
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool RouteChangeWatch::start()
{
    if (m_fd >= 0) {
        return true;
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        QM_LOG(QStringLiteral("Route changes are not watched: netlink: ") +
               QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    m_fd = fd;
    m_buffer.resize(BufferSize);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &RouteChangeWatch::readAvailable);
    askForDefaultRoutes();
    return true;
}

void RouteChangeWatch::askForDefaultRoutes()
{
    // The routes there already, so that addresses count only on the interface that carries the
    // default route. Without the answer every interface counts, which is safe.
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ::sendto(m_fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
}

void RouteChangeWatch::readAvailable()
{
    bool changed = false;
    for (int i = 0; i < MaxReadsPerWake; ++i) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(m_fd, m_buffer.data(), m_buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Announcements were lost to a full buffer: any of them may have mattered.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        // Only the kernel speaks for the routes.
        if (fromLength != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) {
            continue;
        }
        changed = m_filter.matters(QByteArrayView(m_buffer.data(), n)) || changed;
    }
    if (changed && !m_coalesce.isActive()) {
        m_coalesce.start();
    }
}

} // namespace qm
