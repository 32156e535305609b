// The tunnel's liveness check: its decisions on a clock of the test's own with stand-in checks, and
// one real check against local stand-ins for a relay that answers, one that is silent and a port the
// tool no longer holds.
#include "support/TestMain.h"
#include "tunnel/LivenessProbe.h"
#include "tunnel/RelayQueue.h"
#include "tunnel/TunnelLiveness.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <optional>

using namespace qm;

namespace {

// Steps, separated by spaces: T a new tunnel, A the pending check answers, X it could not be made,
// +N the clock moves N ms, B the check's wait is over, P bytes moved through the tunnel, O a
// connection waits long for its answer, I the idle timer, C a check asked for now, W the tunnel is
// withdrawn (a reconnection or the login's end), U+N the tunnel tool took N more bytes of an upload,
// Q=N the tool holds N bytes on the way to the relay, W=N the front holds N bytes for the tool.
struct Run {
    int checks = 0;
    QList<qint64> silences;
};

Run play(const QString& script, int* boundAfter = nullptr)
{
    qint64 now = 0;
    Run run;
    std::function<void(bool)> pending;
    quint64 generation = 0;
    TunnelLiveness liveness(
        TunnelLiveness::Timing(), [&now] { return now; },
        [&](const ForwardTarget&, std::function<void(bool)> done) {
            ++run.checks;
            pending = std::move(done);
            return new QObject;
        },
        false);
    QObject::connect(&liveness, &TunnelLiveness::silent, [&](quint64 g, qint64 ms) {
        if (g == generation) {
            run.silences.append(ms);
        }
    });
    qint64 uploaded = 0;
    liveness.setUploadGauge([&uploaded] { return uploaded; });
    qint64 waiting = 0;
    liveness.setWaitingGauge([&waiting] { return waiting; });
    std::optional<qint64> relayQueue;
    liveness.setRelayQueueGauge([&relayQueue](const ForwardTarget&) { return relayQueue; });
    ForwardTarget target;
    target.port = 4242;
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step.startsWith(QLatin1Char('+'))) {
            now += step.mid(1).toLongLong();
        } else if (step.startsWith(QLatin1String("U+"))) {
            uploaded += step.mid(2).toLongLong();
        } else if (step.startsWith(QLatin1String("W="))) {
            waiting = step.mid(2).toLongLong();
        } else if (step.startsWith(QLatin1String("Q="))) {
            relayQueue = step.mid(2).toLongLong();
        } else if (step == QLatin1String("T")) {
            liveness.setTarget(target, ++generation);
        } else if (step == QLatin1String("A") || step == QLatin1String("X")) {
            if (pending) {
                auto done = std::exchange(pending, nullptr);
                done(step == QLatin1String("A"));
            }
        } else if (step == QLatin1String("B")) {
            liveness.boundReached();
        } else if (step == QLatin1String("P")) {
            liveness.noteProgress(generation);
        } else if (step == QLatin1String("O")) {
            liveness.answerOverdue(generation);
        } else if (step == QLatin1String("I")) {
            liveness.idleTick();
        } else if (step == QLatin1String("C")) {
            liveness.checkNow();
        } else if (step == QLatin1String("W")) {
            liveness.withdraw();
        } else {
            qFatal("bad step %s", qPrintable(step));
        }
    }
    if (boundAfter) {
        *boundAfter = liveness.boundMs();
    }
    return run;
}

} // namespace

class TestTunnelLiveness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decisions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("checks");
        QTest::addColumn<QList<qint64>>("silences");
        using L = QList<qint64>;
        // A new tunnel is checked at once; its answer sets the wait for later ones (8 × 5 ms, at least 1.5 s).
        QTest::newRow("answered") << "T +5 A +1500 B" << 1 << L{};
        QTest::newRow("answered after the wait") << "T +5 A +10000 I +1500 B A" << 2 << L{1500};
        QTest::newRow("never answered, no answer seen before") << "T +3000 B" << 1 << L{3000};
        QTest::newRow("silent once, then no check until a new tunnel") << "T +3000 B C O I +20000 I" << 1 << L{3000};
        QTest::newRow("a new tunnel is checked again") << "T +3000 B T +5 A" << 2 << L{3000};
        QTest::newRow("slow but flowing: the wait goes on while bytes move")
            << "T +5 A +2000 O +1000 P +600 B +1000 P +1400 B +1000 P +1000 B" << 2 << L{};
        QTest::newRow("flowing, then stopped") << "T +5 A +2000 O +1000 P +600 B +1500 B" << 2 << L{3100};
        QTest::newRow("an upload the tunnel keeps taking keeps the wait going")
            << "T +5 A +2000 O +500 U+65536 +1000 B +500 U+65536 +1000 B +1500 B" << 2 << L{4500};
        QTest::newRow("a few small requests prove nothing") << "T +5 A +2000 O +500 U+2000 +1000 B" << 2 << L{1500};
        QTest::newRow("the relay acknowledges an upload held by the tool, then stops for good")
            << "T +5 A Q=500000 +2000 O +500 Q=400000 +1000 B +1500 B +1500 B +1500 B +1500 B +1500 B +1500 B" << 2
            << L{10500};
        QTest::newRow("an upload held by the tool may pause for a while, not for good")
            << "T +5 A Q=500000 +2000 O +1500 B +1500 B Q=400000 +1500 B +1500 B +1500 B +1500 B +1500 B +1500 B "
               "+1500 B"
            << 2 << L{13500};
        QTest::newRow("an upload waiting in the front while nothing moves is given 8 s too")
            << "T +5 A W=100000 +2000 O +1500 B +1500 B +1500 B +1500 B +1500 B +1500 B" << 2 << L{9000};
        QTest::newRow("what the tool swallows proves nothing; while it holds it, 8 s")
            << "T +5 A Q=0 +2000 O +500 U+1000000 Q=1000000 +1000 B +1500 B +1500 B +1500 B +1500 B +1500 B" << 2
            << L{9000};
        QTest::newRow("a waiting connection while bytes just moved") << "T +5 A +500 P +500 O" << 1 << L{};
        QTest::newRow("a waiting connection on a quiet tunnel") << "T +5 A +2000 O" << 2 << L{};
        QTest::newRow("idle: checked when quiet") << "T +5 A +10000 I" << 2 << L{};
        QTest::newRow("idle: traffic is proof enough") << "T +5 A +9000 P +2000 I" << 1 << L{};
        QTest::newRow("asked at once after a wake") << "T +5 A +100 C +1500 B" << 2 << L{1500};
        QTest::newRow("one check at a time") << "T C O I +3000 B" << 1 << L{3000};
        QTest::newRow("during a reconnection: no verdict") << "T +5 A +10000 I W +3000 B" << 2 << L{};
        QTest::newRow("after the end: nothing is checked") << "T +5 A W C O +20000 I B" << 1 << L{};
        QTest::newRow("a check that could not be made is no verdict") << "T X +3000 B" << 1 << L{};
    }

    void decisions()
    {
        QFETCH(QString, script);
        QFETCH(int, checks);
        QFETCH(QList<qint64>, silences);
        const Run run = play(script);
        QCOMPARE(run.checks, checks);
        QCOMPARE(run.silences, silences);
    }

    // The wait follows the answers seen: a far relay gets longer, within 1.5 and 3 s.
    void waitFollowsAnswers_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("bound");
        QTest::newRow("none yet") << "T" << 3000;
        QTest::newRow("near") << "T +5 A" << 1500;
        QTest::newRow("far") << "T +250 A" << 2000;
        QTest::newRow("very far") << "T +900 A" << 3000;
    }

    void waitFollowsAnswers()
    {
        QFETCH(QString, script);
        QFETCH(int, bound);
        int after = 0;
        play(script, &after);
        QCOMPARE(after, bound);
    }

    // What the tool holds on the way to the relay, from a /proc/net/tcp table: its established
    // connection to the relay's port (send queue) and the forwarded connections (receive queues).
    void relayBacklog_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("relayFound");
        QTest::addColumn<qint64>("bytes");
        const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode\n";
        // To the relay at port 2022 (0x07E6): 0x1E240 bytes unacknowledged.
        const QByteArray relay = "   1: 0200007F:D431 0200007F:07E6 01 0001E240:00000000 01:00000014 00000000     0 "
                                 "       0 777 1 0000000000000000 20 4 30 10 -1\n";
        // Forwarded from the front, on the forward port 4242 (0x1092): 0x400 bytes not yet read.
        const QByteArray forwarded =
            "   2: 0100007F:1092 0100007F:C000 01 00000000:00000400 00:00000000 00000000     0 "
            "       0 778 1 0000000000000000 20 4 30 10 -1\n";
        QTest::newRow("both") << header + relay + forwarded << true << qint64(123456 + 1024);
        QTest::newRow("no relay connection") << header + forwarded << false << qint64(1024);
        QTest::newRow("another process's")
            << header + QByteArray(relay).replace(" 777 ", " 779 ") << false << qint64(0);
        QTest::newRow("another port") << header + QByteArray(relay).replace(":07E6", ":0050") << false << qint64(0);
        QTest::newRow("not established") << header + QByteArray(relay).replace(" 01 0001E240", " 08 0001E240") << false
                                         << qint64(0);
        QTest::newRow("garbage") << QByteArray("x: y z\n\n 1: a b 01 zz:qq 0 0 0 0 777\n") << false << qint64(0);
    }

    void relayBacklog()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, relayFound);
        QFETCH(qint64, bytes);
        const RelayQueue::Part part = RelayQueue::backlogIn(table, {777, 778}, 2022, 4242);
        QCOMPARE(part.relayFound, relayFound);
        QCOMPARE(part.bytes, bytes);
    }

    // A real check: a stand-in relay that answers, one that takes the request and stays silent, and
    // a forward the tool no longer holds (nothing may be sent there).
    void realCheck_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<std::optional<bool>>("outcome");
        QTest::newRow("answers") << "answers" << std::optional<bool>(true);
        QTest::newRow("closes") << "closes" << std::optional<bool>(true);
        QTest::newRow("silent") << "silent" << std::optional<bool>();
        QTest::newRow("not the tool's any more") << "foreign" << std::optional<bool>(false);
    }

    void realCheck()
    {
        QFETCH(QString, relay);
        QFETCH(std::optional<bool>, outcome);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray received;
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            ++connections;
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                received += s->readAll();
                if (relay == QLatin1String("answers")) {
                    s->write("HTTP/1.0 400 Bad Request\r\n\r\n");
                } else if (relay == QLatin1String("closes")) {
                    s->close();
                }
            });
        });
        ForwardTarget target;
        target.port = server.serverPort();
        if (relay == QLatin1String("foreign")) {
            // The link the tool's listener showed no longer reads the same.
            target.listenerFd = "/proc/self/fd/0";
            target.listenerLink = "socket:[0]";
        }
        std::optional<bool> got;
        LivenessProbe probe(target, [&got](bool answered) { got = answered; });
        if (outcome) {
            QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 5000);
            QCOMPARE(*got, *outcome);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(received, LivenessProbe::kRequest, 5000);
            QTest::qWait(300);
            QVERIFY(!got);
        }
        if (relay == QLatin1String("foreign")) {
            // Whoever holds a port the tool let go of gets not even a connection.
            QTest::qWait(100);
            QCOMPARE(connections, 0);
        } else {
            QCOMPARE(received, LivenessProbe::kRequest);
        }
    }
};

QM_TEST_MAIN(TestTunnelLiveness, QCoreApplication)
#include "tst_tunnelliveness.moc"
