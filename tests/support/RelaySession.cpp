/*
 * Finds the processes on both ends of an SSH session by parsing the established TCP connections
 * that ss lists, and performs single HTTP GETs through a local HTTP proxy.
 */
#include "support/RelaySession.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace qm::test {

QList<qint64> relaySessionPids(qint64 toolPid, const QString& relayHost)
{
    QProcess ss;
    // -t TCP only, -n numeric hosts and ports, -p owning processes, -H no header line.
    ss.start(QStringLiteral("ss"), {QStringLiteral("-tnpH"), QStringLiteral("state"), QStringLiteral("established")});
    if (!ss.waitForFinished(5000)) {
        return {};
    }
    // The greedy \S+ splits each endpoint at its last colon into host and port; the fifth group is
    // the users list, from which pidRe collects every pid.
    static const QRegularExpression row(QStringLiteral("(\\S+):(\\d+)\\s+(\\S+):(\\d+)\\s+users:\\((.*)\\)"));
    static const QRegularExpression pidRe(QStringLiteral("pid=(\\d+)"));
    struct Conn {
        QString local, peer;
        QList<qint64> pids;
    };
    QList<Conn> conns;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const auto m = row.match(line);
        if (!m.hasMatch()) {
            continue;
        }
        Conn c{m.captured(1) + QLatin1Char(':') + m.captured(2), m.captured(3) + QLatin1Char(':') + m.captured(4), {}};
        for (auto it = pidRe.globalMatch(m.captured(5)); it.hasNext();) {
            c.pids.append(it.next().captured(1).toLongLong());
        }
        conns.append(c);
    }
    // The tool's connection is the one whose peer is relayHost:2022 and whose owners include
    // toolPid. Server-side rows match the mirror image, relayHost:2022 as local and the tool's
    // endpoint as peer, which ss only shows when the relay runs on this host. Only the first
    // matching tool connection is used.
    const QString sshd = relayHost + QStringLiteral(":2022");
    for (const Conn& tool : std::as_const(conns)) {
        if (tool.peer == sshd && tool.pids.contains(toolPid)) {
            QList<qint64> pids{toolPid};
            for (const Conn& server : std::as_const(conns)) {
                if (server.local == sshd && server.peer == tool.local) {
                    pids += server.pids;
                }
            }
            return pids;
        }
    }
    return {};
}

QByteArray fetchThroughTunnel(const QUrl& url, quint16 proxyPort)
{
    QNetworkAccessManager nam; // fresh each time: no connection kept from an earlier tunnel
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = nam.get(request);
    // The overall wait is longer than the 10 s transfer timeout. An abort leaves an error set, so
    // the result becomes "error: " plus the reason.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 15000)) {
        reply->abort();
    }
    const QByteArray body = reply->error() == QNetworkReply::NoError
                                ? reply->readAll()
                                : QByteArrayLiteral("error: ") + reply->errorString().toUtf8();
    // The reply is deleted here, before nam goes out of scope.
    delete reply;
    return body;
}

} // namespace qm::test
