// The proxy front on its own, against local targets standing in for a tunnel's forward: bytes both
// ways, bounded buffers, connections waiting for a tunnel, the end of a tunnel, a tunnel gone silent,
// strangers.
#include "platform/QMLogger.h"
#include "support/TestMain.h"
#include "tunnel/LivenessProbe.h"
#include "tunnel/PeerUid.h"
#include "tunnel/ProxyConnection.h"
#include "tunnel/ProxyFront.h"
#include "tunnel/ReplayRule.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qm;

namespace {

// A stand-in for a tunnel's forward. Echo: sends back what it gets, prefixed once with `greeting`.
// Flood: sends `floodBytes` without reading. Sink: takes the connection and reads nothing. Trickle:
// reads `trickleChunk` every 50 ms and answers nothing, the front's checks neither (an upload to a
// slow relay). Slam: closes a browser's connection on its first bytes, unanswered.
class Target : public QObject {
public:
    enum class Kind { Echo, Flood, Sink, Trickle, Slam };

    explicit Target(Kind kind, QByteArray greeting = {})
        : m_kind(kind)
        , m_greeting(std::move(greeting))
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // Told apart by their first bytes: the front's own checks of the tunnel, answered as a
                // relay's proxy would unless the relay is a sink, and the browser's connections.
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    if (s->property("sorted").toBool()) {
                        return;
                    }
                    s->setProperty("sorted", true);
                    if (s->peek(LivenessProbe::kRequest.size()) == LivenessProbe::kRequest) {
                        ++checks;
                        if (m_kind != Kind::Sink && m_kind != Kind::Trickle) {
                            s->readAll();
                            s->write("HTTP/1.0 400 Bad Request\r\n\r\n");
                        }
                        return;
                    }
                    ++accepted;
                    sockets.append(s);
                    serve(s);
                    if (s->bytesAvailable() > 0) {
                        Q_EMIT s->readyRead();
                    }
                });
                if (m_kind == Kind::Trickle) {
                    // Takes no more than it reads, as a tunnel tool does from a slow relay.
                    s->setReadBufferSize(trickleChunk);
                }
                if (m_kind == Kind::Flood) {
                    // A flooding relay sends before the browser has said anything.
                    s->setProperty("sorted", true);
                    ++accepted;
                    sockets.append(s);
                    serve(s);
                }
            }
        });
    }

    ForwardTarget target() const
    {
        ForwardTarget t;
        t.port = m_server.serverPort();
        return t;
    }

    void serve(QTcpSocket* s)
    {
        switch (m_kind) {
        case Kind::Echo:
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                const QByteArray data = s->readAll();
                received += data.size();
                if (!m_greeting.isEmpty() && !s->property("greeted").toBool()) {
                    s->setProperty("greeted", true);
                    s->write(m_greeting);
                }
                s->write(data);
            });
            break;
        case Kind::Flood: {
            s->setReadBufferSize(1);
            auto more = [this, s] {
                while (s->bytesToWrite() < 256 * 1024 && flooded < floodBytes) {
                    s->write(QByteArray(64 * 1024, 'f'));
                    flooded += 64 * 1024;
                }
            };
            connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
            break;
        }
        case Kind::Sink:
            s->setReadBufferSize(1);
            break;
        case Kind::Slam:
            received += s->readAll().size();
            s->close();
            break;
        case Kind::Trickle: {
            auto* tick = new QTimer(s);
            connect(tick, &QTimer::timeout, s, [this, s] { received += s->read(trickleChunk).size(); });
            tick->start(50);
            break;
        }
        }
    }

    // Browser connections, and the front's checks of the tunnel.
    int accepted = 0;
    int checks = 0;
    qint64 received = 0;
    qint64 flooded = 0;
    qint64 floodBytes = qint64(256) * 1024 * 1024;
    // What a trickle reads every 50 ms.
    qint64 trickleChunk = 64 * 1024;
    QList<QPointer<QTcpSocket>> sockets;

private:
    Kind m_kind;
    QByteArray m_greeting;
    QTcpServer m_server;
};

std::unique_ptr<QTcpSocket> connectTo(const ProxyFront& front)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, front.port());
    return socket;
}

std::unique_ptr<ProxyFront> makeFront(int waitMs = 20000)
{
    auto front = std::make_unique<ProxyFront>(0);
    front->setWaitMs(waitMs);
    if (!front->listen()) {
        qWarning("front: %s", qPrintable(front->errorString()));
        return nullptr;
    }
    return front;
}

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char('a' + (i * 7) % 26);
    }
    return data;
}

} // namespace

class TestProxyFront : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QMLogger::initLogger(m_dir.path());
    }

    void peerUid_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("expectedUid"); // -1: no row

        const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                "timeout inode\n";
        // 127.0.0.1:40000 -> 127.0.0.1:3333, and the front's own end of it, owned by root.
        const QByteArray client = "   0: 0100007F:9C40 0100007F:0D05 01 00000000:00000000 00:00000000 00000000  1000 "
                                  "       0 4242 1 0000000000000000 20 4 30 10 -1\n";
        const QByteArray ours = "   1: 0100007F:0D05 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0 "
                                "       0 4243 1 0000000000000000 20 4 30 10 -1\n";
        const QByteArray timeWait = "   0: 0100007F:9C40 0100007F:0D05 06 00000000:00000000 03:00000F5A 00000000     "
                                    "0        0 0 3 0000000000000000\n";
        const QByteArray mapped6 =
            "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:0D05 01 "
            "00000000:00000000 00:00000000 00000000  1001        0 4244 1 0000000000000000 20 4 30 10 -1\n";
        QTest::addRow("client row") << head + ours + client << QStringLiteral("127.0.0.1") << 1000;
        QTest::addRow("only the front's own end") << head + ours << QStringLiteral("127.0.0.1") << -1;
        QTest::addRow("closed client in TIME_WAIT") << head + timeWait << QStringLiteral("127.0.0.1") << -1;
        QTest::addRow("IPv6 socket to the mapped address") << head + mapped6 << QStringLiteral("127.0.0.1") << 1001;
        QTest::addRow("another peer address") << head + client << QStringLiteral("127.0.0.2") << -1;
        QTest::addRow("header only") << head << QStringLiteral("127.0.0.1") << -1;
        QTest::addRow("garbage") << QByteArray("x\n0: zz:yy 1 2\n") << QStringLiteral("127.0.0.1") << -1;
    }

    void peerUid()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, peer);
        QFETCH(int, expectedUid);
        const auto uid = PeerUid::inTable(table, QHostAddress(peer), 40000, QHostAddress::LocalHost, 3333);
        QCOMPARE(uid ? int(*uid) : -1, expectedUid);
    }

    // A live socket of this process is found in the real tables, owned by us.
    void peerUidOfLiveSocket()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        const auto uid =
            PeerUid::lookup(client.localAddress(), client.localPort(), QHostAddress::LocalHost, server.serverPort());
        QVERIFY(uid.has_value());
        QCOMPARE(*uid, uint(::getuid()));
    }

    // The kernel's own answer decides; the tables are read only where it cannot be asked.
    void peerUidAsksTheTablesOnlyWithoutTheKernel_data()
    {
        using O = PeerUid::KernelAnswer::Outcome;
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("expectedUid");
        QTest::addColumn<int>("tablesRead");
        QTest::addRow("found") << int(O::Found) << 1001 << 0;
        QTest::addRow("no such socket") << int(O::NotFound) << -1 << 0;
        QTest::addRow("sock_diag unavailable") << int(O::Unavailable) << 1002 << 1;
    }

    void peerUidAsksTheTablesOnlyWithoutTheKernel()
    {
        QFETCH(int, outcome);
        QFETCH(int, expectedUid);
        QFETCH(int, tablesRead);
        const QByteArray table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
                                 "   0: 0100007F:9C40 0100007F:0D05 01 00000000:00000000 00:00000000 00000000  1002 "
                                 "       0 1 1 0000000000000000 20 4 30 10 -1\n";
        int reads = 0;
        const auto reader = [&](const QString&) {
            ++reads;
            return table;
        };
        const PeerUid::KernelAnswer answer{PeerUid::KernelAnswer::Outcome(outcome), 1001};
        const auto uid = PeerUid::decide(answer, QHostAddress::LocalHost, 40000, QHostAddress::LocalHost, 3333, reader);
        QCOMPARE(uid ? int(*uid) : -1, expectedUid);
        QCOMPARE(reads, tablesRead);
    }

    // A client that connected and reset at once has no socket left: refused by the kernel's word alone.
    void peerUidOfResetClient()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.serverPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
        const quint16 clientPort = ntohs(mine.sin_port);
        const QHostAddress loopback(QHostAddress::LocalHost);
        QCOMPARE(PeerUid::askKernel(loopback, clientPort, loopback, server.serverPort()).outcome,
                 PeerUid::KernelAnswer::Outcome::Found);
        const linger reset{1, 0};
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        ::close(fd);
        int reads = 0;
        const auto uid = PeerUid::lookup(loopback, clientPort, loopback, server.serverPort(), [&](const QString&) {
            ++reads;
            return QByteArray();
        });
        QVERIFY(!uid.has_value());
        QCOMPARE(reads, 0);
    }

    void carriesBothWays()
    {
        Target echo(Target::Kind::Echo);
        auto front = makeFront();
        QVERIFY(front);
        front->setTarget(echo.target());
        auto client = connectTo(*front);
        const QByteArray data = pattern(4 * 1024 * 1024);
        client->write(data);
        QByteArray back;
        connect(client.get(), &QTcpSocket::readyRead, [&] { back += client->readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(back.size(), data.size(), 30000);
        QVERIFY(back == data);
        QCOMPARE(echo.accepted, 1);
        // Counted as carried, each way; the front's own checks of the tunnel are not the browser's.
        QCOMPARE(front->traffic().sent(), quint64(data.size()));
        QCOMPARE(front->traffic().received(), quint64(data.size()));
        client->disconnectFromHost();
        QTRY_COMPARE(front->connectionCount(), 0);
    }

    // A side that stops reading stops the other side's sending through TCP: the front holds no more
    // than its own buffers, each side's read-ahead and write queue and the replay copy, all along
    // however much the other side has to give, and the sender never gets its whole stream away.
    void slowReaderBoundsTheBuffers_data()
    {
        QTest::addColumn<bool>("browserStopsReading");
        QTest::addRow("browser stops reading a flooding relay") << true;
        QTest::addRow("relay stops reading a flooding browser") << false;
    }

    void slowReaderBoundsTheBuffers()
    {
        QFETCH(bool, browserStopsReading);
        // The replay copy's capacity may run to twice its limit.
        constexpr qint64 kBound =
            2 * (ProxyConnection::kReadBuffer + ProxyConnection::kHighWater) + 2 * ReplayRule::kLimit;
        constexpr qint64 kStream = qint64(256) * 1024 * 1024;
        Target target(browserStopsReading ? Target::Kind::Flood : Target::Kind::Sink);
        auto front = makeFront();
        QVERIFY(front);
        front->setTarget(target.target());
        auto client = connectTo(*front);
        client->setReadBufferSize(1);
        qint64 sent = 0;
        if (!browserStopsReading) {
            auto more = [&] {
                while (client->bytesToWrite() < 256 * 1024 && sent < kStream) {
                    client->write(QByteArray(64 * 1024, 'b'));
                    sent += 64 * 1024;
                }
            };
            connect(client.get(), &QTcpSocket::connected, more);
            connect(client.get(), &QTcpSocket::bytesWritten, more);
            // A loopback connect can complete inside connectToHost(), before `connected` had a receiver.
            if (client->state() == QAbstractSocket::ConnectedState) {
                more();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(front->bufferedBytes() > 0, 10000);
        // Sampled while the sender pushes on and the buffers on the way fill, a busy machine's pace
        // whatever it is.
        qint64 most = 0;
        for (int i = 0; i < 30; ++i) {
            QTest::qWait(50);
            most = qMax(most, front->bufferedBytes());
        }
        QVERIFY2(most <= kBound, qPrintable(QStringLiteral("%1 > %2").arg(most).arg(kBound)));
        QVERIFY((browserStopsReading ? target.flooded : sent) < kStream);
    }

    // No tunnel yet: the connection waits and goes through the one that comes; and it waits no longer
    // than allowed, nor once no tunnel will come.
    void waitingConnection_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addRow("a tunnel comes") << QStringLiteral("target");
        QTest::addRow("the wait runs out") << QStringLiteral("timeout");
        QTest::addRow("the reconnection gives up") << QStringLiteral("give up");
    }

    void waitingConnection()
    {
        QFETCH(QString, then);
        Target echo(Target::Kind::Echo);
        auto front = makeFront(then == QStringLiteral("timeout") ? 300 : 20000);
        QVERIFY(front);
        auto client = connectTo(*front);
        QVERIFY(client->waitForConnected(5000));
        client->write("GET http://example/ HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(front->connectionCount(), 1);
        QByteArray back;
        connect(client.get(), &QTcpSocket::readyRead, [&] { back += client->readAll(); });
        if (then == QStringLiteral("target")) {
            front->setTarget(echo.target());
            QTRY_COMPARE(back, QByteArray("GET http://example/ HTTP/1.1\r\n\r\n"));
            QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
            return;
        }
        if (then == QStringLiteral("give up")) {
            front->closeWaiting();
        }
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(echo.accepted, 0);
        QVERIFY(back.isEmpty());
    }

    // When a tunnel ends, what it carried is closed, or sent through the next tunnel when nothing came
    // back and the request may go twice; nothing new ever goes to the ended tunnel's port.
    void tunnelEnds_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answeredBeforeTheEnd");
        QTest::addColumn<bool>("goesThroughTheNext");
        QTest::addRow("unanswered GET goes through the next tunnel")
            << QByteArray("GET http://example/ HTTP/1.1\r\n\r\n") << false << true;
        QTest::addRow("unanswered CONNECT goes through the next tunnel")
            << QByteArray("CONNECT example:443 HTTP/1.1\r\n\r\n") << false << true;
        QTest::addRow("unanswered HEAD goes through the next tunnel")
            << QByteArray("HEAD http://example/ HTTP/1.1\r\n\r\n") << false << true;
        QTest::addRow("unanswered OPTIONS goes through the next tunnel")
            << QByteArray("OPTIONS * HTTP/1.1\r\nHost: example\r\n\r\n") << false << true;
        QTest::addRow("unanswered POST is closed")
            << QByteArray("POST http://example/ HTTP/1.1\r\n\r\n") << false << false;
        QTest::addRow("unanswered pipelined GETs are closed")
            << QByteArray("GET http://example/a HTTP/1.1\r\n\r\nGET http://example/b HTTP/1.1\r\n\r\n") << false
            << false;
        QTest::addRow("unanswered GET past the limit is closed")
            << QByteArray("GET http://example/ HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'p') + "\r\n\r\n") << false
            << false;
        QTest::addRow("answered GET is closed") << QByteArray("GET http://example/ HTTP/1.1\r\n\r\n") << true << false;
    }

    void tunnelEnds()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, answeredBeforeTheEnd);
        QFETCH(bool, goesThroughTheNext);
        Target first(answeredBeforeTheEnd ? Target::Kind::Echo : Target::Kind::Sink);
        Target next(Target::Kind::Echo, "next:");
        auto front = makeFront();
        QVERIFY(front);
        front->setTarget(first.target());
        auto client = connectTo(*front);
        QByteArray back;
        connect(client.get(), &QTcpSocket::readyRead, [&] { back += client->readAll(); });
        client->write(request);
        QTRY_COMPARE(first.accepted, 1);
        if (answeredBeforeTheEnd) {
            QTRY_COMPARE(back, request);
        } else {
            QTRY_VERIFY(first.sockets.first() && first.sockets.first()->bytesAvailable() > 0);
        }

        front->withdrawTarget();
        // A connection made while no tunnel is up waits; none reaches the ended tunnel.
        auto late = connectTo(*front);
        QVERIFY(late->waitForConnected(5000));
        late->write("GET http://late/ HTTP/1.1\r\n\r\n");
        if (!goesThroughTheNext) {
            QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        }
        QTRY_COMPARE(front->connectionCount(), goesThroughTheNext ? 2 : 1);
        front->setTarget(next.target());
        QByteArray lateBack;
        connect(late.get(), &QTcpSocket::readyRead, [&] { lateBack += late->readAll(); });
        QTRY_COMPARE(lateBack, QByteArray("next:GET http://late/ HTTP/1.1\r\n\r\n"));
        if (goesThroughTheNext) {
            QTRY_COMPARE(back, QByteArray("next:") + request);
            QCOMPARE(next.accepted, 2);
        } else {
            QCOMPARE(next.accepted, 1);
        }
        QCOMPARE(first.accepted, 1);
        QCOMPARE(front->traffic().replays(), quint64(goesThroughTheNext ? 1 : 0));
    }

    // A relay that closes a connection without answering: the request goes again only when its
    // tunnel turns out to have ended; while the tunnel lives on, the relay had its say and the
    // connection is closed.
    void closedUnanswered_data()
    {
        QTest::addColumn<bool>("tunnelEnds");
        QTest::addRow("the tunnel lives on: closed, not sent again") << false;
        QTest::addRow("the tunnel ends meanwhile: sent through the next") << true;
    }

    void closedUnanswered()
    {
        QFETCH(bool, tunnelEnds);
        const QByteArray request = "GET http://example/ HTTP/1.1\r\nHost: example\r\n\r\n";
        Target slam(Target::Kind::Slam);
        Target next(Target::Kind::Echo, "next:");
        auto front = makeFront();
        QVERIFY(front);
        front->setTarget(slam.target());
        auto client = connectTo(*front);
        QByteArray back;
        connect(client.get(), &QTcpSocket::readyRead, [&] { back += client->readAll(); });
        client->write(request);
        QTRY_COMPARE(slam.received, qint64(request.size()));
        if (tunnelEnds) {
            QTest::qWait(300);
            front->withdrawTarget();
            front->setTarget(next.target());
            QTRY_COMPARE(back, QByteArray("next:") + request);
            QCOMPARE(front->traffic().replays(), quint64(1));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState,
                                      ProxyConnection::kHoldForTunnelEndMs + 5000);
            QVERIFY(back.isEmpty());
            QCOMPARE(front->traffic().replays(), quint64(0));
        }
        QCOMPARE(slam.accepted, 1);
    }

    // A relay that takes the front's check and says nothing is reported once, by its forward's port;
    // one that answers is not. The browser's request on the silent tunnel waits for the next one.
    void silentTunnelIsReported()
    {
        Target sink(Target::Kind::Sink);
        Target echo(Target::Kind::Echo);
        auto front = makeFront();
        QVERIFY(front);
        QSignalSpy silent(front.get(), &ProxyFront::tunnelSilent);
        front->setTarget(echo.target());
        QTRY_COMPARE(echo.checks, 1);
        QTest::qWait(50);
        front->setTarget(sink.target());
        auto client = connectTo(*front);
        client->write("GET http://example/ HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(silent.size(), 1, 10000);
        QCOMPARE(silent.first().at(0).value<quint16>(), sink.target().port);
        // No answer was seen on this tunnel: the longest wait.
        QVERIFY(silent.first().at(1).value<qint64>() >= 3000);
        QCOMPARE(sink.checks, 1);
        front->withdrawTarget();
        front->setTarget(echo.target());
        QByteArray back;
        connect(client.get(), &QTcpSocket::readyRead, [&] { back += client->readAll(); });
        QTRY_COMPARE(back, QByteArray("GET http://example/ HTTP/1.1\r\n\r\n"));
        QCOMPARE(silent.size(), 1);
    }

    // An upload to a relay that answers nothing yet keeps the tunnel while the relay takes it, also
    // when the kernel's buffers took all of it at once and it drains from there; once nothing moves,
    // the tunnel is reported silent.
    void uploadKeepsTheTunnel_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("chunk");
        QTest::addRow("more than the buffers hold, 1.3 MB/s") << qint64(6) * 1024 * 1024 << qint64(64) * 1024;
        QTest::addRow("swallowed by the buffers, drained at 160 KB/s") << qint64(1536) * 1024 << qint64(8) * 1024;
    }

    void uploadKeepsTheTunnel()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, chunk);
        Target trickle(Target::Kind::Trickle);
        trickle.trickleChunk = chunk;
        auto front = makeFront();
        QVERIFY(front);
        QSignalSpy silent(front.get(), &ProxyFront::tunnelSilent);
        front->setTarget(trickle.target());
        auto client = connectTo(*front);
        QVERIFY(client->waitForConnected(5000));
        qint64 sent = 0;
        auto more = [&] {
            while (client->bytesToWrite() < 256 * 1024 && sent < total) {
                client->write(sent == 0 ? QByteArray("POST http://example/ HTTP/1.1\r\n\r\n")
                                        : QByteArray(64 * 1024, 'u'));
                sent += sent == 0 ? 1 : 64 * 1024;
            }
        };
        connect(client.get(), &QTcpSocket::bytesWritten, more);
        more();
        QTRY_VERIFY_WITH_TIMEOUT(trickle.received >= total - 64 * 1024, 30000);
        QCOMPARE(silent.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(silent.size(), 1, 10000);
    }

    // The tool has let go of its listener (its fd no longer shows it): whatever holds the port now
    // gets the connection but not one byte, and the request waits for a tunnel that is really ours.
    void portNoLongerTheTools()
    {
        Target squatter(Target::Kind::Echo);
        ForwardTarget stale = squatter.target();
        stale.listenerFd = "/proc/self/fd/0";
        stale.listenerLink = "socket:[0]";
        auto front = makeFront(600);
        QVERIFY(front);
        front->setTarget(stale);
        auto client = connectTo(*front);
        client->write("GET http://example/ HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(squatter.received, 0);
    }

    void strangersAreTurnedAway()
    {
        Target echo(Target::Kind::Echo);
        auto front = std::make_unique<ProxyFront>(0);
        front->setOwnUid(::getuid() + 1);
        QVERIFY(front->listen());
        front->setTarget(echo.target());
        const QString logPath = QMLogger::logFilePath();
        for (int i = 0; i < 3; ++i) {
            auto client = connectTo(*front);
            client->write("GET http://example/ HTTP/1.1\r\n\r\n");
            QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        }
        QCOMPARE(echo.accepted, 0);
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count("Refusing connections to the proxy from another user"), 1);
    }

    void portTaken()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        ProxyFront front(squatter.serverPort());
        QVERIFY(!front.listen());
        QVERIFY(!front.errorString().isEmpty());
    }
};

QM_TEST_MAIN(TestProxyFront, QCoreApplication)
#include "tst_proxyfront.moc"
