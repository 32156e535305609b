// Which kernel announcements change the way out, from crafted datagrams and from a real network
// namespace.
#include "netwatch/RouteMessageFilter.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QProcess>

#include <arpa/inet.h>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

using namespace qm;

namespace {
// Appends one attribute as the kernel lays it out: an rtattr whose length counts header and value
// but not padding, the value, then zeros up to the next 4-byte boundary; a 4-byte value gives
// rta_len 8 and no padding, so the next attribute starts aligned.
void attribute(QByteArray& message, quint16 type, const QByteArray& value)
{
    rtattr header{};
    header.rta_len = quint16(RTA_LENGTH(value.size()));
    header.rta_type = type;
    message.append(reinterpret_cast<const char*>(&header), sizeof header);
    message.append(value);
    message.append(QByteArray(RTA_ALIGN(header.rta_len) - header.rta_len, '\0'));
}

// The value's bytes in host order, the order netlink uses for integer attributes.
QByteArray u32(quint32 value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// Parses either family into network-order bytes: a colon in the text means IPv6 and 16 bytes,
// otherwise IPv4 and the first 4 bytes of the buffer.
QByteArray ip(const char* text)
{
    in6_addr bytes{};
    const int family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    inet_pton(family, text, &bytes);
    return QByteArray(reinterpret_cast<const char*>(&bytes), family == AF_INET6 ? 16 : 4);
}

// nlmsg_len counts header and body but not the trailing pad; padding to NLMSG_ALIGN lets messages
// be joined into one datagram, as the two-message row does.
QByteArray message(quint16 type, quint16 flags, const QByteArray& body)
{
    nlmsghdr header{};
    header.nlmsg_len = quint32(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
    out += body;
    out.append(QByteArray(NLMSG_ALIGN(header.nlmsg_len) - header.nlmsg_len, '\0'));
    return out;
}

// The defaults describe an IPv4 default route (destination length 0) of the main table out of
// interface 2; each row changes only the fields it names.
struct Route {
    quint16 type = RTM_NEWROUTE;
    quint8 family = AF_INET;
    quint8 dstLength = 0;
    quint32 table = RT_TABLE_MAIN;
    int interface = 2;
    quint16 flags = 0;

    QByteArray bytes() const
    {
        rtmsg route{};
        route.rtm_family = family;
        route.rtm_dst_len = dstLength;
        // Table ids of 256 and above do not fit the one-byte header field, so the header says
        // RT_TABLE_UNSPEC and only the RTA_TABLE attribute carries the id, as with table 1000
        // below.
        route.rtm_table = table < 256 ? quint8(table) : quint8(RT_TABLE_UNSPEC);
        route.rtm_type = RTN_UNICAST;
        QByteArray body(reinterpret_cast<const char*>(&route), sizeof route);
        attribute(body, RTA_TABLE, u32(table));
        attribute(body, RTA_GATEWAY, ip(family == AF_INET6 ? "2001:db8::1" : "192.0.2.1"));
        attribute(body, RTA_OIF, u32(quint32(interface)));
        return message(type, flags, body);
    }
};

// The defaults give a global-scope IPv4 address on interface 2, the interface of V4Default.
struct Address {
    quint16 type = RTM_NEWADDR;
    int interface = 2;
    const char* address = "192.0.2.10";
    quint8 scope = RT_SCOPE_UNIVERSE;

    QByteArray bytes() const
    {
        ifaddrmsg header{};
        header.ifa_family = std::strchr(address, ':') ? AF_INET6 : AF_INET;
        header.ifa_prefixlen = 24;
        header.ifa_scope = scope;
        header.ifa_index = quint32(interface);
        QByteArray body(reinterpret_cast<const char*>(&header), sizeof header);
        attribute(body, IFA_ADDRESS, ip(address));
        return message(type, 0, body);
    }
};

using Datagrams = QList<QByteArray>;
using Verdicts = QList<bool>;

const QByteArray V4Default = Route{}.bytes();
} // namespace

class TestRouteChangeWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Datagrams in order, fed to one filter, and whether each changes the way out.
    void filter_data()
    {
        // Each row feeds its datagrams in order to one filter and expects one verdict per
        // datagram.
        QTest::addColumn<Datagrams>("datagrams");
        QTest::addColumn<Verdicts>("matters");
        QTest::newRow("v4 default route added, then deleted")
            << Datagrams{V4Default, Route{.type = RTM_DELROUTE}.bytes()} << Verdicts{true, true};
        QTest::newRow("v6 default route added, then deleted")
            << Datagrams{Route{.family = AF_INET6}.bytes(), Route{.type = RTM_DELROUTE, .family = AF_INET6}.bytes()}
            << Verdicts{true, true};
        QTest::newRow("route to a network") << Datagrams{Route{.dstLength = 24}.bytes()} << Verdicts{false};
        QTest::newRow("default route of another table") << Datagrams{Route{.table = 1000}.bytes()} << Verdicts{false};
        // The filter learns interface 2 from the default route, so both adding and deleting an
        // address there count.
        QTest::newRow("address on the default route's interface")
            << Datagrams{V4Default, Address{}.bytes(), Address{.type = RTM_DELADDR}.bytes()}
            << Verdicts{true, true, true};
        QTest::newRow("address on another interface")
            << Datagrams{V4Default, Address{.interface = 3}.bytes()} << Verdicts{true, false};
        // With no default route known yet, an address on any interface counts.
        QTest::newRow("address before any default route is known")
            << Datagrams{Address{.interface = 3, .address = "2001:db8::5"}.bytes()} << Verdicts{true};
        QTest::newRow("address on loopback")
            << Datagrams{Address{.interface = 1, .address = "127.0.0.5", .scope = RT_SCOPE_HOST}.bytes()}
            << Verdicts{false};
        // The repeated announcement of the same address is not a change.
        QTest::newRow("address renewed unchanged")
            << Datagrams{V4Default, Address{}.bytes(), Address{}.bytes()} << Verdicts{true, true, false};
        // NLM_F_MULTI marks a dump of routes already there, which is no change; its interface is
        // still learned, so the address on interface 3 is false here, where with no route known it
        // would be true.
        QTest::newRow("default route there already")
            << Datagrams{Route{.flags = NLM_F_MULTI}.bytes(), Address{.interface = 3}.bytes()}
            << Verdicts{false, false};
        // A datagram matters if any of its messages does; here only the second one does.
        QTest::newRow("two messages in one datagram")
            << Datagrams{Route{.dstLength = 24}.bytes() + V4Default} << Verdicts{true};

        QByteArray overlong = V4Default;
        // Claims a length far past the end of the datagram.
        reinterpret_cast<nlmsghdr*>(overlong.data())->nlmsg_len = 0xffffff00;
        QByteArray badAttribute = V4Default;
        // NLMSG_LENGTH(sizeof(rtmsg)) is the offset of the first attribute, RTA_TABLE; its length
        // is set past the end while the route header stays intact.
        reinterpret_cast<rtattr*>(badAttribute.data() + NLMSG_LENGTH(sizeof(rtmsg)))->rta_len = 0xfff0;
        QByteArray noBody = V4Default.left(sizeof(nlmsghdr));
        reinterpret_cast<nlmsghdr*>(noBody.data())->nlmsg_len = sizeof(nlmsghdr);
        // The first datagram loses the end of its last attribute; the second stops inside the
        // 16-byte netlink header.
        QTest::newRow("truncated") << Datagrams{V4Default.left(V4Default.size() - 3), V4Default.left(7)}
                                   << Verdicts{false, false};
        QTest::newRow("length past the end") << Datagrams{overlong} << Verdicts{false};
        QTest::newRow("header without a body") << Datagrams{noBody} << Verdicts{false};
        // The header alone still tells of a default route of the main table.
        QTest::newRow("attribute past the end") << Datagrams{badAttribute} << Verdicts{true};
        // Empty, all-ones and all-zero datagrams.
        QTest::newRow("garbage") << Datagrams{QByteArray(), QByteArray(64, '\xff'), QByteArray(64, '\0')}
                                 << Verdicts{false, false, false};
    }
    // One filter for the whole row, so what an earlier datagram taught it decides the later
    // verdicts.
    void filter()
    {
        QFETCH(Datagrams, datagrams);
        QFETCH(Verdicts, matters);
        RouteMessageFilter filter;
        Verdicts seen;
        for (const QByteArray& datagram : datagrams) {
            seen.append(filter.matters(datagram));
        }
        QCOMPARE(seen, matters);
    }

    // The real watch in a network namespace of its own: how many changes each step reports.
    void namespaceSteps()
    {
        QProcess check;
        // Without an unprivileged user and network namespace the test is skipped, unless it is
        // required.
        check.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
        if (!check.waitForFinished(10000) || check.exitCode() != 0) {
            QM_SKIP_UNLESS_REQUIRED("unshare -rn is not permitted here");
        }
        // The default route goes out through d0, so the address on d1, the route to a network and
        // the loopback address report no change.
        const QList<std::pair<QString, int>> steps = {
            {QStringLiteral("ip addr add 192.0.2.10/24 dev d0"), 1}, // no default route known: any interface
            {QStringLiteral("ip route add default via 192.0.2.1"), 1},
            {QStringLiteral("ip addr add 198.51.100.7/24 dev d1"), 0},
            {QStringLiteral("ip route add 203.0.113.0/24 via 192.0.2.1"), 0},
            {QStringLiteral("ip addr add 127.0.0.5/8 dev lo"), 0},
            {QStringLiteral("ip addr del 192.0.2.10/24 dev d0 && ip addr add 192.0.2.10/24 dev d0 && "
                            "ip route replace default via 192.0.2.1"),
             1}, // a renewal, in one burst
            {QStringLiteral("ip -6 addr add 2001:db8::5/64 dev d0 nodad && ip -6 route add default via 2001:db8::1"),
             1},
            {QStringLiteral("ip route del default"), 1},
            {QStringLiteral("ip -6 route del default"), 1},
        };
        // Inside the new namespace the shell brings up lo and the veth pair d0/d1 with no
        // addresses generated by the kernel, then execs the watch tool as $0 with the steps as its
        // arguments.
        QStringList arguments = {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("ip link set lo up && ip link add d0 type veth peer name d1 && "
                                                "ip link set d0 addrgenmode none && ip link set d1 addrgenmode none && "
                                                "ip link set d0 up && ip link set d1 up && exec \"$0\" \"$@\""),
                                 QStringLiteral(QM_ROUTEWATCH)};
        QList<int> expected;
        // The steps are passed as separate arguments, and their expected counts are kept in the
        // same order.
        for (const auto& [command, changes] : steps) {
            arguments.append(command);
            expected.append(changes);
        }
        QProcess watch;
        watch.start(QStringLiteral("unshare"), arguments);
        QVERIFY(watch.waitForFinished(60000));
        const QString errors = QString::fromUtf8(watch.readAllStandardError());
        QVERIFY2(watch.exitStatus() == QProcess::NormalExit && watch.exitCode() == 0, qPrintable(errors));
        QList<int> seen;
        // One line per step, each holding the number of changes reported for it.
        for (const QByteArray& line : watch.readAllStandardOutput().trimmed().split('\n')) {
            seen.append(line.toInt());
        }
        QCOMPARE(seen, expected);
    }
};

QM_TEST_MAIN(TestRouteChangeWatch, QCoreApplication)
#include "tst_routechangewatch.moc"
