/*
 * Answers reachability by asking the kernel for a route, not by sending traffic. A literal host is
 * checked directly. A name is resolved through the injectable resolver into m_addresses, and each
 * probe checks routes to those addresses, falling back to any default route while none are known.
 * refresh keeps at most one lookup running and queues completions in m_waiting. lookedUp clears
 * the busy flag, replaces the addresses only on success and runs every queued completion.
 */
#include "netwatch/RouteProbe.h"

#include "platform/QMLogger.h"

#include <QHostInfo>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {
void lookUpWithQt(const QString& host, QObject* context, std::function<void(RouteProbe::Addresses)> done)
{
    // Any lookup error gives an empty list, which lookedUp treats as a failure that keeps the last
    // addresses.
    QHostInfo::lookupHost(host, context, [done](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : RouteProbe::Addresses());
    });
}
} // namespace

RouteProbe::RouteProbe(const QString& host, QObject* parent)
    : ReachabilityProbe(parent)
    , m_host(host)
    , m_literal(host)
    , m_resolve(lookUpWithQt)
    , m_hasRoute(hasRouteTo)
{
}

void RouteProbe::probe(Answer answer)
{
    bool reachable = false;
    if (!m_literal.isNull()) {
        // An address needs no lookup; QHostInfo would look its name up in reverse.
        reachable = m_hasRoute(m_literal);
    } else {
        // A lookup starts on the first probe and again once m_refreshMs has passed. With 30000 ms
        // and one probe a second, that is about one lookup every 30 probes.
        if (!m_lookingUp && (!m_sinceLookup.isValid() || m_sinceLookup.elapsed() >= m_refreshMs)) {
            refresh(); // the deployment may move the host; the answer below does not wait for it
        }
        if (m_addresses.isEmpty()) {
            reachable = hasDefaultRoute(m_hasRoute);
        }
        for (const QHostAddress& address : std::as_const(m_addresses)) {
            if (m_hasRoute(address)) {
                reachable = true;
                break;
            }
        }
    }
    // Answered from the event loop, as the interface promises, never from inside probe().
    QTimer::singleShot(0, this, [answer, reachable] { answer(reachable); });
}

void RouteProbe::refresh(std::function<void()> done)
{
    if (done) {
        m_waiting.append(std::move(done));
    }
    if (!m_literal.isNull()) {
        // A literal has nothing to resolve. It still goes through lookedUp from the event loop,
        // which stores it as the only address and runs the queued completions.
        QTimer::singleShot(0, this, [this] { lookedUp({m_literal}); });
        return;
    }
    if (m_lookingUp) {
        return;
    }
    m_lookingUp = true;
    m_sinceLookup.start();
    // The resolver may answer after this probe is deleted; the QPointer turns that late answer
    // into a no-op.
    const QPointer<RouteProbe> self(this);
    m_resolve(m_host, this, [self](Addresses found) {
        if (self) {
            self->lookedUp(found);
        }
    });
}

void RouteProbe::lookedUp(const Addresses& found)
{
    m_lookingUp = false;
    // Restarted on completion too, so the refresh interval counts from the lookup's end and a
    // failed lookup is not retried on the very next probe.
    m_sinceLookup.start();
    if (!found.isEmpty()) {
        m_addresses = found;
        m_lookupFailing = false;
    } else if (!m_lookupFailing) {
        m_lookupFailing = true;
        QM_LOG_AS("checkNetwork", QStringLiteral("The probe host ") + m_host +
                                      QStringLiteral(" can not be resolved; ") +
                                      (m_addresses.isEmpty() ? QStringLiteral("any default route counts until it is.")
                                                             : QStringLiteral("its last known addresses stand.")));
    }
    // Taken out before running, so a completion that calls refresh again queues into a fresh list,
    // not the one being iterated.
    const QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
    for (const auto& done : waiting) {
        done();
    }
}

bool RouteProbe::hasDefaultRoute(const RouteCheck& check)
{
    return check(QHostAddress(QStringLiteral("192.0.2.1"))) || check(QHostAddress(QStringLiteral("2001:db8::1")));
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
        // The scope id keeps a link-local target bound to its interface; a non-numeric scope
        // converts to 0.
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
