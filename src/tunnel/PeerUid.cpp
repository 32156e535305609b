/*
 * Finds the uid that owns the TCP socket at a peer's end connected to a given local end. lookup()
 * first asks the kernel's sock_diag netlink interface about the peer's own socket, and a Found or
 * NotFound answer settles it. Only on an Unavailable answer does decide() scan /proc/net/tcp and
 * then /proc/net/tcp6 for a row whose local end is the peer's and whose remote end is ours. A
 * socket in TIME_WAIT counts as absent on both paths.
 */
#include "tunnel/PeerUid.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr int kTimeWait = 0x06; // a socket's remains after close: its uid reads 0

// The kernel prints each 32-bit word of an address in host byte order as %08X, the port as %04X.
QByteArray endText(const quint8* bytes, int size, quint16 port)
{
    QByteArray text;
    for (int i = 0; i < size; i += 4) {
        quint32 word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The end as the IPv4 table shows it, or empty for an IPv6 address that is no mapped IPv4 one.
QByteArray v4Text(const QHostAddress& address, quint16 port)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) {
        return {};
    }
    // The bytes go most significant first, in network order, so endText reads them as the kernel
    // stores the address.
    const quint8 bytes[4] = {quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
    return endText(bytes, 4, port);
}

QByteArray v6Text(const QHostAddress& address, quint16 port)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    // A plain or mapped IPv4 address is rewritten as ::ffff:a.b.c.d, the form a dual-stack socket
    // shows in the IPv6 table.
    const Q_IPV6ADDR v6 = ok ? QHostAddress(QStringLiteral("::ffff:") + QHostAddress(v4).toString()).toIPv6Address()
                             : address.toIPv6Address();
    return endText(v6.c, 16, port);
}

QByteArray readProcFile(const QString& path)
{
    QFile f(path);
    // An unreadable file reads as empty, and inTable() matches nothing in it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

std::optional<uint> PeerUid::inTable(const QByteArray& table, const QHostAddress& peer, quint16 peerPort,
                                     const QHostAddress& local, quint16 localPort)
{
    // The row wanted is the peer's socket: its local column holds the peer's end and its remote
    // column holds ours.
    const QByteArray wants4Local = v4Text(peer, peerPort);
    const QByteArray wants4Remote = v4Text(local, localPort);
    const QByteArray wants6Local = v6Text(peer, peerPort);
    const QByteArray wants6Remote = v6Text(local, localPort);
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype n = 1; n < lines.size(); ++n) { // the first line is the header
        const QList<QByteArray> f = lines.at(n).simplified().split(' ');
        // sl local rem st queues tr retrnsmt uid timeout inode
        if (f.size() < 10) {
            continue;
        }
        const QByteArray rowLocal = f.at(1).toUpper();
        const QByteArray rowRemote = f.at(2).toUpper();
        // The IPv4 form is tried only when the peer has one; the IPv6 form is built for any
        // address.
        const bool matches = (!wants4Local.isEmpty() && rowLocal == wants4Local && rowRemote == wants4Remote) ||
                             (rowLocal == wants6Local && rowRemote == wants6Remote);
        if (!matches) {
            continue;
        }
        bool stateOk = false;
        bool uidOk = false;
        // The table gives the state in hex and the uid in decimal.
        const uint state = f.at(3).toUInt(&stateOk, 16);
        const uint uid = f.at(7).toUInt(&uidOk);
        // A row whose fields do not parse, or that is in TIME_WAIT, is passed over and the search
        // goes on.
        if (stateOk && uidOk && state != kTimeWait) {
            return uid;
        }
    }
    return std::nullopt;
}

PeerUid::KernelAnswer PeerUid::askKernel(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                         quint16 localPort)
{
    using Outcome = KernelAnswer::Outcome;
    bool peerOk = false;
    bool localOk = false;
    const quint32 peer4 = peer.toIPv4Address(&peerOk);
    const quint32 local4 = local.toIPv4Address(&localOk);
    // Only IPv4 ends, mapped ones included, are put to the kernel; anything else returns the
    // default answer.
    if (!peerOk || !localOk) {
        return {};
    }
    // EPROTONOSUPPORT, EACCES, ... where sock_diag is not there for us.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return {};
    }
    // The kernel answers before send() returns; the time-out only guards against the unexpected.
    const timeval limit{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so a TIME_WAIT match is still returned and recognised below.
    query.request.idiag_states = ~0u;
    // Seen from the peer's socket: its own end is the source.
    query.request.id.idiag_sport = htons(peerPort);
    query.request.id.idiag_dport = htons(localPort);
    query.request.id.idiag_src[0] = htonl(peer4);
    query.request.id.idiag_dst[0] = htonl(local4);
    // With no cookie, the socket is picked by its four addresses and ports alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    KernelAnswer answer;
    if (::send(fd, &query, sizeof query, 0) == ssize_t(sizeof query)) {
        alignas(nlmsghdr) char reply[1024];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        // NLMSG_OK checks the header's length against the bytes received before anything in the
        // payload is read.
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, size_t(n))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // A socket's remains after close carry no owner.
                answer = found->idiag_state == kTimeWait ? KernelAnswer{Outcome::NotFound, 0}
                                                         : KernelAnswer{Outcome::Found, found->idiag_uid};
            } else if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // The kernel looked and there is no such socket: the peer has gone (or reset at once).
                if (error->error == -ENOENT) {
                    answer.outcome = Outcome::NotFound;
                }
            }
        }
    }
    ::close(fd);
    // Any other error, a short or timed-out reply, or a failed send returns the default answer.
    return answer;
}

std::optional<uint> PeerUid::decide(const KernelAnswer& answer, const QHostAddress& peer, quint16 peerPort,
                                    const QHostAddress& local, quint16 localPort, const TableReader& readTable)
{
    switch (answer.outcome) {
    case KernelAnswer::Outcome::Found:
        return answer.uid;
    case KernelAnswer::Outcome::NotFound:
        return std::nullopt;
    case KernelAnswer::Outcome::Unavailable:
        break;
    }
    // readTable lets callers supply the table text; without it, the /proc files are read.
    const TableReader read = readTable ? readTable : TableReader(readProcFile);
    // The IPv4 table comes first; a connection to a dual-stack socket shows only in tcp6, so that
    // table is tried next.
    if (auto uid = inTable(read(QStringLiteral("/proc/net/tcp")), peer, peerPort, local, localPort)) {
        return uid;
    }
    return inTable(read(QStringLiteral("/proc/net/tcp6")), peer, peerPort, local, localPort);
}

std::optional<uint> PeerUid::lookup(const QHostAddress& peer, quint16 peerPort, const QHostAddress& local,
                                    quint16 localPort, const TableReader& readTable)
{
    return decide(askKernel(peer, peerPort, local, localPort), peer, peerPort, local, localPort, readTable);
}

} // namespace qm
