#include "netwatch/RouteProbe.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

RouteProbe::RouteProbe(const QString& host, QObject* parent)
    : ReachabilityProbe(parent)
    , m_host(host)
{
}

void RouteProbe::probe(Answer answer)
{
    // An address needs no lookup; QHostInfo would look its name up in reverse.
    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        QTimer::singleShot(0, this, [answer, literal] { answer(hasRouteTo(literal)); });
        return;
    }
    // A fresh lookup every time, as the deployment may move the host.
    QHostInfo::lookupHost(m_host, this, [answer](const QHostInfo& info) {
        bool reachable = false;
        if (info.error() == QHostInfo::NoError) {
            for (const QHostAddress& address : info.addresses()) {
                if (hasRouteTo(address)) {
                    reachable = true;
                    break;
                }
            }
        }
        answer(reachable);
    });
}

bool RouteProbe::hasRouteTo(const QHostAddress& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(9); // discard; nothing is sent anyway
        in->sin_addr.s_addr = htonl(v4);
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        family = AF_INET6;
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &raw, sizeof(raw));
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Fails at once with ENETUNREACH or EHOSTUNREACH when no route exists.
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return routed;
}

} // namespace qm
