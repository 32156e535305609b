// What the session does with a tunnel after the first login, on the paths the login road does not
// take: a relay gone silent, the reconnection giving up, a refusal while reconnecting, the network
// returning during the wait, a login started over a running speed test, relays the tunnel tool must
// never be given, and the tunnel manager's end request in each of its phases. Scripted copy and
// tunnel tools; the proxy front listens on a free port.
#include "../tunnel/TunnelEvents.h"
#include "SessionTestBed.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

using namespace qm;
using namespace qm::test;

namespace {
// The scripted copy tool reports the port as the speed; "hang-0" never ends its copy.
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                              R"(<region id="1" name="A"/></regions><servers>)"
                              R"(<server host="ok-0" port="100" display="A-slow" regions="1"/>)"
                              R"(<server host="ok-0" port="200" display="A-fast" regions="1"/>)"
                              R"(</servers></user>)";
const QByteArray kHangingDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                                     R"(<region id="1" name="A"/></regions><servers>)"
                                     R"(<server host="ok-0" port="200" display="A-fast" regions="1"/>)"
                                     R"(<server host="hang-0" port="100" display="A-hang" regions="1"/>)"
                                     R"(</servers></user>)";
const QString kBadRelay = QStringLiteral("Refusing to connect to a bad host or port");

} // namespace

class TestSessionSupervision : public SessionTestBed {
    Q_OBJECT
private:
    QList<QJsonObject> tunnelRecords() const
    {
        QList<QJsonObject> out;
        QFile f(path(QStringLiteral("radu.record")));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QJsonObject item = QJsonDocument::fromJson(line).object();
                if (item.contains(QStringLiteral("args"))) {
                    out.append(item);
                }
            }
        }
        return out;
    }
    int tunnelStarts() const { return int(tunnelRecords().size()); }

    static LoginSession::Options quickOptions()
    {
        LoginSession::Options options;
        options.retryIntervalMs = 300;
        options.chooserTickMs = 50;
        options.proxyPort = 0;
        return options;
    }
    bool loadDirectory(const LoginSession::Options& options) { return SessionTestBed::loadDirectory(tools(), options); }
    // True once the first tunnel is up.
    bool login(LoginSession::Options options = quickOptions())
    {
        if (!loadDirectory(options)) {
            return false;
        }
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        return s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(0)) && first.wait(15000);
    }
    // The live tunnel is lost, as when the relay closes it; every later tool plays `steps`.
    void loseTunnel(const QByteArray& steps)
    {
        setTunnelSteps(steps);
        s->connectionManager()->terminate();
    }

private Q_SLOTS:
    void initTestCase() { startService(kDirectory); }

    void init()
    {
        QFile::remove(path(QStringLiteral("radu.record")));
        setTunnelSteps(kConnected);
        QVERIFY(m_service->setDirectory(kDirectory));
    }

    void cleanup() { endSession(); }

    // Past the limit nothing is tried again, no timer is left, and what waits at the proxy for a
    // tunnel is closed rather than left hanging until its own time runs out.
    void reconnectionGivesUp()
    {
        LoginSession::Options options = quickOptions();
        options.retryIntervalMs = 100;
        options.maxConnectionRetry = 5;
        QVERIFY(login(options));
        const int starts = tunnelStarts();
        const qsizetype logStart = logText().size();
        loseTunnel("exit 1\n");

        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, s->proxyPort());
        QVERIFY(browser.waitForConnected(5000));
        browser.write("GET http://example/ HTTP/1.1\r\nHost: example\r\n\r\n");
        bool waitingAtTheLastLoss = false;
        connect(s.get(), &LoginSession::stateChanged, this, [&](ConnectionState state) {
            if (state == ConnectionState::Disconnected && s->retry() == 5) {
                waitingAtTheLastLoss = browser.state() == QAbstractSocket::ConnectedState;
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(s->retry(), 6, 15000);
        QVERIFY(waitingAtTheLastLoss);
        QTRY_COMPARE_WITH_TIMEOUT(browser.state(), QAbstractSocket::UnconnectedState, 5000);

        QTest::qWait(500); // five retry intervals: nothing more may start
        QCOMPARE(tunnelStarts(), starts + 5);
        QCOMPARE(s->retry(), 6);
        QCOMPARE(s->connectionState(), ConnectionState::Disconnected);
        const QString log = logText().mid(logStart);
        QCOMPARE(log.count(QStringLiteral("\"Wait for ")), 2); // losses 4 and 5, at the injected interval
        QCOMPARE(log.count(QStringLiteral("status icon is disconnected. reconnect server...")), 2);

        // Given up is not the end: the user's own choice connects again and resets the count.
        setTunnelSteps(kConnected);
        s->reconnectServer(s->currentServer());
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        QCOMPARE(s->retry(), 0);
    }

    // A relay that goes silent without closing the connection: the tool would wait for minutes, but
    // the session gives the tunnel up within seconds as a lost one, and a request waiting at the proxy
    // goes through the next tunnel.
    void silentRelayIsLost()
    {
        setTunnelSteps(QByteArray(kConnected).replace("listen forward\n", "listen forward\nsilent\n"));
        QVERIFY(login());
        const qsizetype logStart = logText().size();
        setTunnelSteps(kConnected);
        QElapsedTimer sinceConnected;
        sinceConnected.start();
        QTcpSocket browser;
        browser.connectToHost(QHostAddress::LocalHost, s->proxyPort());
        QVERIFY(browser.waitForConnected(5000));
        browser.write("GET http://example/ HTTP/1.1\r\nHost: example\r\n\r\n");

        QTRY_VERIFY_WITH_TIMEOUT(browser.bytesAvailable() > 0, 15000);
        QVERIFY(browser.readAll().startsWith("HTTP/1.0 400"));
        QCOMPARE(s->connectionState(), ConnectionState::Connected);
        const QString log = logText().mid(logStart);
        const QRegularExpression silent(QStringLiteral("no answer through the tunnel for (\\d+) ms"));
        const QRegularExpressionMatch match = silent.match(log);
        QVERIFY2(match.hasMatch(), qPrintable(log));
        // No answer seen on this tunnel yet: the longest wait, 3 s, and no second one.
        const int silentMs = match.captured(1).toInt();
        QVERIFY2(silentMs >= 3000 && silentMs < 4500, qPrintable(QString::number(silentMs)));
        QVERIFY(log.indexOf(QStringLiteral("sshDisconnected is inovoked.")) > match.capturedStart());
        QVERIFY(log.contains(QStringLiteral("Reconnect server. retry = 1")));
        QVERIFY2(sinceConnected.elapsed() < 10000, qPrintable(QString::number(sinceConnected.elapsed())));
    }

    // The wait before the fourth attempt with the interval the app really uses.
    void realRetryInterval()
    {
        LoginSession::Options options = quickOptions();
        options.retryIntervalMs = LoginSession::Options().retryIntervalMs;
        options.maxConnectionRetry = 4;
        QCOMPARE(options.retryIntervalMs, 5000);
        QVERIFY(login(options));
        QElapsedTimer sinceFourthLoss;
        qint64 waited = -1;
        connect(s.get(), &LoginSession::stateChanged, this, [&](ConnectionState state) {
            if (state != ConnectionState::Disconnected) {
                return;
            }
            // Emitted before the count is raised: 3 means this is the fourth loss.
            if (s->retry() == 3) {
                sinceFourthLoss.start();
            } else if (s->retry() == 4) {
                waited = sinceFourthLoss.elapsed();
            }
        });
        const qsizetype logStart = logText().size();
        loseTunnel("exit 1\n");
        QTRY_COMPARE_WITH_TIMEOUT(s->retry(), 5, 30000);
        const QString log = logText().mid(logStart);
        QCOMPARE(log.count(QStringLiteral("\"Wait for 5.0 sec...\"")), 1);
        QCOMPARE(log.count(QStringLiteral("status icon is disconnected. reconnect server...")), 1);
        // A coarse timer may fire up to 5 % early; it may never fire sooner than that, and the
        // attempt itself (a scripted tool) takes a moment, not seconds.
        QVERIFY2(waited >= 4750 && waited < 8000, qPrintable(QString::number(waited)));
    }

    // A refusal after the first completed tunnel is not shown; the attempt ends like any other loss
    // and the reconnection rule goes on (with the same password) until the relay takes it again.
    void refusalWhileReconnecting()
    {
        QVERIFY(login());
        QSignalSpy failed(s.get(), &LoginSession::loginFailed);
        const int starts = tunnelStarts();
        const qsizetype logStart = logText().size();
        loseTunnel(kRefused);
        QTRY_VERIFY_WITH_TIMEOUT(s->retry() >= 5, 15000);
        QCOMPARE(failed.size(), 0);
        QVERIFY(!s->isFirstConnection());
        QCOMPARE(s->connectionState(), ConnectionState::Disconnected);
        QVERIFY(tunnelStarts() >= starts + 4);
        QVERIFY(logText().mid(logStart).count(QStringLiteral("Access denied")) >= 4);

        setTunnelSteps(kConnected);
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        QCOMPARE(s->retry(), 0);
        QCOMPARE(failed.size(), 0);
    }

    // The network returns while the wait before a reconnection runs: the tunnel started for the
    // return is the one that completes; the timer must not replace it while it is still connecting.
    void networkReturnsDuringTheWait()
    {
        LoginSession::Options options = quickOptions();
        options.retryIntervalMs = 500;
        QVERIFY(login(options));
        int starts = -1;
        connect(s.get(), &LoginSession::stateChanged, this, [&](ConnectionState state) {
            // The fourth loss (emitted before the count is raised): once its wait has begun, the
            // network goes and comes back, and the next tunnel takes far longer than the wait to log in.
            if (state == ConnectionState::Disconnected && s->retry() == 3) {
                QTimer::singleShot(0, this, [&] {
                    setTunnelSteps("sleep 3\n" + kConnected);
                    s->networkStatusChanged(false);
                    starts = tunnelStarts();
                    s->networkStatusChanged(true);
                });
            }
        });
        const qsizetype logStart = logText().size();
        loseTunnel("exit 1\n");
        QTRY_VERIFY_WITH_TIMEOUT(starts >= 0, 15000);
        QCOMPARE(s->retry(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(tunnelStarts(), starts + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 15000);
        QCOMPARE(tunnelStarts(), starts + 1);
        QCOMPARE(s->retry(), 0);
        QVERIFY(!logText().mid(logStart).contains(QStringLiteral("status icon is disconnected. reconnect server...")));
    }

    // Once shut-down has begun, the network's return starts no tunnel either.
    void networkReturnsDuringShutDown()
    {
        QVERIFY(login());
        ConnectionManager* cm = s->connectionManager();
        s->stopSupervision();
        s->terminateTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(cm->toolPid(), 0, 10000);
        const int starts = tunnelStarts();
        s->networkStatusChanged(false);
        s->networkStatusChanged(true);
        QCOMPARE(cm->toolPid(), 0); // a tool would have been forked by now
        QTest::qWait(300);
        QCOMPARE(tunnelStarts(), starts);
    }

    // A second login over a running speed test ends the first test's copies, and only the second
    // login's measurement leads to a tunnel.
    void secondLoginDuringTheSpeedTest()
    {
        QVERIFY(m_service->setDirectory(kHangingDirectory));
        QVERIFY(loadDirectory(quickOptions()));
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        QSignalSpy failed(s.get(), &LoginSession::loginFailed);
        QVERIFY(s->startLogin(QStringLiteral("first"), QStringLiteral("pw"), s->regionAt(0)));
        const QString pidFile = QMEnv::getQuillmereDir() + QStringLiteral("/file_hang-0_100.pid");
        QTRY_VERIFY_WITH_TIMEOUT(readTestFile(pidFile).endsWith('\n'), 10000);
        const QStringList firstCopies =
            QString::fromUtf8(readTestFile(pidFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QFile::remove(pidFile);

        QVERIFY(s->startLogin(QStringLiteral("second"), QStringLiteral("pw"), s->regionAt(0)));
        for (const QString& pid : std::as_const(firstCopies)) {
            QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid.toLongLong()), qPrintable(pid), 10000);
        }
        QVERIFY(first.wait(15000));
        QTest::qWait(300); // nothing of the first login may follow
        QCOMPARE(first.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(tunnelStarts(), 1);
        const QStringList args = tunnelRecords().constFirst().value(QStringLiteral("args")).toVariant().toStringList();
        QCOMPARE(args.constLast(), QStringLiteral("second@ok-0"));
        QCOMPARE(s->currentServer()->name(), std::optional(QStringLiteral("A-fast")));
    }

    // A relay the tunnel tool must not be given is refused at each way into the manager: the tool
    // never starts and each refused attempt is one disconnection.
    void badRelayRefused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        const QList<std::array<QString, 3>> relays = {
            {QStringLiteral("option as host"), QStringLiteral("-oProxyCommand=x"), QStringLiteral("22")},
            {QStringLiteral("blank in host"), QStringLiteral("ok-0 -v"), QStringLiteral("22")},
            {QStringLiteral("port 0"), QStringLiteral("ok-0"), QStringLiteral("0")},
            {QStringLiteral("port too big"), QStringLiteral("ok-0"), QStringLiteral("65536")},
            {QStringLiteral("option in port"), QStringLiteral("ok-0"), QStringLiteral("22 -v")},
        };
        for (const QString& entry :
             {QStringLiteral("connect"), QStringLiteral("reconnect"), QStringLiteral("menu choice")}) {
            for (const auto& [name, host, port] : relays) {
                QTest::addRow("%s, %s", qPrintable(entry), qPrintable(name)) << entry << host << port;
            }
        }
    }

    void badRelayRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QFETCH(QString, port);
        const auto bad = std::make_shared<SshServer>(host, port, QStringLiteral("bad"));
        const qsizetype logStart = logText().size();

        if (entry == QStringLiteral("menu choice")) {
            LoginSession::Options options = quickOptions();
            options.maxConnectionRetry = 4;
            QVERIFY(login(options));
            const int starts = tunnelStarts();
            int disconnections = 0;
            // The tunnel in use is set aside while the chosen relay is tried: count the new manager's.
            s->reconnectServer(bad);
            connect(s->connectionManager(), &ConnectionManager::sshDisconnected, this, [&] { ++disconnections; });
            // The rule then retries the relay in use, which is now the refused one, until it gives up:
            // the choice and four reconnections.
            QTRY_COMPARE_WITH_TIMEOUT(s->retry(), 5, 15000);
            QTest::qWait(400); // past the retry interval: nothing more
            QCOMPARE(s->retry(), 5);
            QCOMPARE(disconnections, 5);
            QCOMPARE(s->connectionState(), ConnectionState::Disconnected);
            QCOMPARE(tunnelStarts(), starts);
            QCOMPARE(logText().mid(logStart).count(kBadRelay), 5);
            return;
        }

        ConnectionManager manager(tools(), QStringLiteral("u"), QStringLiteral("pw"));
        TunnelEvents events;
        events.watch(&manager);
        int attempts = 1;
        if (entry == QStringLiteral("reconnect")) {
            // As the session does: again to the same relay, from inside the disconnection.
            attempts = 3;
            events.onEvent = [&](const QString&) {
                if (events.events.size() < attempts) {
                    manager.connect(manager.getCurrentServer());
                }
            };
        }
        manager.connect(bad);
        QTRY_COMPARE(events.events.size(), attempts);
        QTest::qWait(100);
        QCOMPARE(events.events, QStringList(attempts, QStringLiteral("disconnection")));
        QCOMPARE(manager.getCurrentServer(), bad);
        QCOMPARE(manager.toolPid(), 0);
        QCOMPARE(tunnelStarts(), 0);
        QCOMPARE(logText().mid(logStart).count(kBadRelay), attempts);
    }

    // The end request in each phase of the manager: one disconnection whenever a tunnel was asked
    // for, none before, and nothing more once it has been reported.
    void terminateInEachPhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("disconnections");
        QTest::addRow("before any connect") << QStringLiteral("idle") << 0;
        QTest::addRow("right after connect, the tool just started") << QStringLiteral("starting") << 1;
        QTest::addRow("refused relay, before its end is reported") << QStringLiteral("refused") << 1;
        QTest::addRow("tool running, not logged in") << QStringLiteral("running") << 1;
        QTest::addRow("tunnel up") << QStringLiteral("connected") << 1;
        QTest::addRow("right after a replacement") << QStringLiteral("replaced") << 1;
        QTest::addRow("replaced tool still ending, both deaf to the request") << QStringLiteral("deaf") << 1;
        QTest::addRow("tool already ended") << QStringLiteral("ended") << 1;
        QTest::addRow("asked twice") << QStringLiteral("twice") << 1;
    }

    void terminateInEachPhase()
    {
        QFETCH(QString, phase);
        QFETCH(int, disconnections);
        setTunnelSteps(phase == QStringLiteral("running")     ? QByteArray("out Using username \"u\".\\r\\n\n")
                       : phase == QStringLiteral("deaf")      ? QByteArray("ignore TERM\npeek 0\nsleep 30\n")
                       : phase == QStringLiteral("ended")     ? QByteArray("exit 1\n")
                       : phase == QStringLiteral("connected") ? kConnected
                                                              : QByteArray("sleep 30\n"));
        ConnectionManager manager(tools(), QStringLiteral("u"), QStringLiteral("pw"));
        TunnelEvents events;
        events.watch(&manager);
        const auto relay = std::make_shared<SshServer>(QStringLiteral("ok-0"), QStringLiteral("22"));
        const auto bad = std::make_shared<SshServer>(QStringLiteral("ok-0"), QStringLiteral("0"));
        QList<qint64> pids;

        if (phase == QStringLiteral("starting")) {
            manager.connect(relay);
            pids << manager.toolPid();
        } else if (phase == QStringLiteral("refused")) {
            manager.connect(bad);
        } else if (phase == QStringLiteral("running") || phase == QStringLiteral("twice")) {
            manager.connect(relay);
            QTRY_COMPARE(tunnelStarts(), 1);
            pids << manager.toolPid();
        } else if (phase == QStringLiteral("connected")) {
            manager.connect(relay);
            QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, 10000);
            pids << manager.toolPid();
            events.events.clear();
        } else if (phase == QStringLiteral("replaced") || phase == QStringLiteral("deaf")) {
            // A deaf tool has recorded its start and its empty peek once it ignores the request.
            const int linesPerTool = phase == QStringLiteral("deaf") ? 2 : 1;
            const QString record = path(QStringLiteral("radu.record"));
            manager.connect(relay);
            QTRY_COMPARE(jsonLines(record).size(), linesPerTool);
            pids << manager.toolPid();
            manager.connect(relay);
            QTRY_COMPARE(jsonLines(record).size(), 2 * linesPerTool);
            pids << manager.toolPid();
        } else if (phase == QStringLiteral("ended")) {
            manager.connect(relay);
            QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, 10000);
        }
        const qsizetype logStart = logText().size();
        manager.terminate();
        if (phase == QStringLiteral("twice")) {
            manager.terminate();
        }
        if (disconnections > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), disconnections, 10000);
        }
        for (qint64 pid : std::as_const(pids)) {
            if (pid > 0) {
                QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid), qPrintable(QString::number(pid)), 10000);
            }
        }
        QCOMPARE(manager.toolPid(), 0);
        QTest::qWait(200); // a second report would come from the event loop
        QCOMPARE(events.events, QStringList(disconnections, QStringLiteral("disconnection")));
        if (phase == QStringLiteral("deaf")) {
            const QString log = logText().mid(logStart);
            QCOMPARE(log.count(QStringLiteral("\"radu did not end on request; killing it\"")), 1);
            QCOMPARE(log.count(QStringLiteral("\"a replaced radu did not end on request; killing it\"")), 1);
        }
    }
};

QM_TEST_MAIN(TestSessionSupervision, QCoreApplication)
#include "tst_sessionsupervision.moc"
