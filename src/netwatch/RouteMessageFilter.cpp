/*
 * Parses rtnetlink datagrams and keeps two tables learnt from them: the main table's default
 * routes and the non-loopback addresses with their state flags, each keyed by a byte identity.
 * matters walks every message in a datagram and ORs the verdicts of routeMessage and
 * addressMessage. addressMessage narrows changes to the interfaces routeMessage has recorded.
 * Identities are raw concatenations of the fields that tell entries apart, so the same route or
 * address announced twice maps to one key.
 */
#include "netwatch/RouteMessageFilter.h"

#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <vector>

namespace qm {

namespace {
// The kernel gives loopback this index in every network namespace.
constexpr int LoopbackIndex = 1;
// Garbage must not grow what is learnt without end; a machine has far fewer of either.
constexpr qsizetype MaxKnown = 4096;

// Copied out with memcpy because attribute data need not be aligned for a quint32 read; every
// caller first checks that the payload holds at least four bytes.
quint32 u32At(const rtattr* attribute)
{
    quint32 value = 0;
    std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

// The attribute's whole payload as bytes, used for gateways and addresses, whose length depends on
// the family (4 bytes for IPv4, 16 for IPv6).
QByteArray payload(const rtattr* attribute)
{
    return QByteArray(static_cast<const char*>(RTA_DATA(attribute)), int(RTA_PAYLOAD(attribute)));
}

// Appends the value's in-memory bytes in native size and order, so identities only compare among
// keys built by this code.
template <typename T> void appendRaw(QByteArray& key, const T& value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
} // namespace

bool RouteMessageFilter::matters(QByteArrayView datagram)
{
    // Shorter than one header holds no message. More than 1 MiB (1 << 20) is refused, which also
    // keeps the int conversion of the size below in range.
    if (datagram.size() < qsizetype(sizeof(nlmsghdr)) || datagram.size() > (1 << 20)) {
        return false;
    }
    // A copy, so that the headers and attributes are read at the alignment they were written for.
    std::vector<nlmsghdr> aligned(size_t(datagram.size()) / sizeof(nlmsghdr) + 1);
    // The vector has room for one spare header, so a size that is not a multiple of
    // sizeof(nlmsghdr) still fits: 20 bytes with a 16-byte header gives 2 elements, 32 bytes.
    std::memcpy(aligned.data(), datagram.data(), size_t(datagram.size()));
    int left = int(datagram.size());
    bool changed = false;
    // NLMSG_OK stops at a truncated or impossible length, so a malformed tail ends the walk
    // instead of being read past.
    for (const nlmsghdr* header = aligned.data(); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        switch (header->nlmsg_type) {
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            changed = routeMessage(header) || changed;
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            changed = addressMessage(header) || changed;
            break;
        default:
            break;
        }
    }
    return changed;
}

QSet<int> RouteMessageFilter::defaultInterfaces() const
{
    QSet<int> interfaces;
    for (const QList<int>& those : m_defaultRoutes) {
        for (int index : those) {
            interfaces.insert(index);
        }
    }
    return interfaces;
}

bool RouteMessageFilter::routeMessage(const void* raw)
{
    const auto* header = static_cast<const nlmsghdr*>(raw);
    // Too short to hold the rtmsg body, so nothing in it can be read.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return false;
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // Only IPv4 and IPv6 routes with a zero-length destination prefix, that is default routes, are
    // tracked.
    if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0) {
        return false;
    }
    // rtm_table is one byte wide; an RTA_TABLE attribute, when present, overrides it, so tables
    // numbered above 255 are read correctly too.
    quint32 table = route->rtm_table;
    quint32 priority = 0;
    QByteArray gateway;
    QList<int> interfaces;
    int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const bool holdsU32 = RTA_PAYLOAD(attribute) >= sizeof(quint32);
        switch (attribute->rta_type) {
        case RTA_TABLE:
            table = holdsU32 ? u32At(attribute) : table;
            break;
        case RTA_PRIORITY:
            priority = holdsU32 ? u32At(attribute) : priority;
            break;
        case RTA_OIF:
            if (holdsU32) {
                interfaces.append(int(u32At(attribute)));
            }
            break;
        case RTA_GATEWAY:
            gateway = payload(attribute);
            break;
        case RTA_MULTIPATH: {
            int hopsLeft = int(RTA_PAYLOAD(attribute));
            // Each next hop of a multipath route adds its interface. The extra size check keeps a
            // hop header from being read when fewer bytes than one rtnexthop remain.
            for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                 hopsLeft >= int(sizeof(rtnexthop)) && RTNH_OK(hop, hopsLeft);
                 hopsLeft -= int(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop)) {
                interfaces.append(hop->rtnh_ifindex);
            }
            break;
        }
        default:
            break;
        }
    }
    // Default routes of any other table, such as a policy-routing table, neither teach nor count.
    if (table != RT_TABLE_MAIN) {
        return false;
    }
    // Family, metric, gateway and interfaces together form the identity. Two default routes that
    // differ only in metric therefore stay separate entries, and a delete removes only the add
    // that matches it in every field.
    QByteArray identity;
    appendRaw(identity, route->rtm_family);
    appendRaw(identity, priority);
    identity += gateway;
    for (int index : interfaces) {
        appendRaw(identity, index);
    }
    if (header->nlmsg_type == RTM_NEWROUTE) {
        // At the cap the whole table is dropped rather than one entry evicted, so only the route
        // being added survives.
        if (m_defaultRoutes.size() >= MaxKnown) {
            m_defaultRoutes.clear();
        }
        m_defaultRoutes.insert(identity, interfaces);
    } else {
        // Removing an identity never seen does nothing, yet the message still counts as a change
        // below unless it is a dump reply.
        m_defaultRoutes.remove(identity);
    }
    // A dump reply describes what was there already.
    return !(header->nlmsg_flags & NLM_F_MULTI);
}

bool RouteMessageFilter::addressMessage(const void* raw)
{
    const auto* header = static_cast<const nlmsghdr*>(raw);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return false;
    }
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    const int index = int(address->ifa_index);
    // Loopback and host-scope addresses never mark a way out.
    if ((address->ifa_family != AF_INET && address->ifa_family != AF_INET6) || index == LoopbackIndex ||
        address->ifa_scope == RT_SCOPE_HOST) {
        return false;
    }
    // Family, prefix length, interface and address bytes form the identity, so the same address on
    // two interfaces or with two prefix lengths makes two entries.
    QByteArray identity;
    appendRaw(identity, address->ifa_family);
    appendRaw(identity, address->ifa_prefixlen);
    appendRaw(identity, index);
    quint32 flags = address->ifa_flags;
    int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (const rtattr* attribute = IFA_RTA(address); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == IFA_LOCAL || attribute->rta_type == IFA_ADDRESS) {
            identity += payload(attribute);
        } else if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(quint32)) {
            flags = u32At(attribute);
        }
    }
    // A usable address differs from a tentative one; lifetimes renewed by a router do not count.
    flags &= IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED;
    // A delete always counts, even for an address never learnt.
    bool changed = true;
    if (header->nlmsg_type == RTM_NEWADDR) {
        const auto known = m_addresses.constFind(identity);
        // A new address counts only if it is unknown or its kept flags differ. For example, an
        // address announced tentative and then again without IFA_F_TENTATIVE goes from that flag
        // to zero and counts.
        changed = known == m_addresses.constEnd() || *known != flags;
        // At the cap every known address is forgotten, so the next announcement of each counts as
        // a change once.
        if (m_addresses.size() >= MaxKnown) {
            m_addresses.clear();
        }
        m_addresses.insert(identity, flags);
    } else {
        m_addresses.remove(identity);
    }
    // Dump replies carry NLM_F_MULTI: they update the table above but report nothing.
    if (!changed || (header->nlmsg_flags & NLM_F_MULTI)) {
        return false;
    }
    // Read after this message's learning. An address counts only on an interface that carries a
    // default route now; while none is known, any interface counts.
    const QSet<int> carriers = defaultInterfaces();
    return carriers.isEmpty() || carriers.contains(index);
}

} // namespace qm
