// The login road and the supervision of the tunnel without any window: the session against the
// local service, with scripted copy and tunnel tools. The tests wait on the session's signals.
#include "SessionTestBed.h"
#include "chooser/ServerChooser.h"
#include "session/SessionNotices.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace qm;
using namespace qm::test;

namespace {
// Servers are told apart by port: the scripted copy tool reports the port as the speed.
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                              R"(<region id="1" name="A"/><region id="2" name="B"/><region id="3" name="C"/></regions>)"
                              R"(<servers><server host="ok-0" port="100" display="A-slow" regions="1"/>)"
                              R"(<server host="ok-0" port="300" display="B-fast" regions="2"/>)"
                              R"(<server host="ok-0" port="200" display="A-fast" regions="1"/>)"
                              R"(<server host="ok-0" port="200" display="A-dup" regions="1"/></servers></user>)";

} // namespace

class TestLoginSession : public SessionTestBed {
    Q_OBJECT
private:
    // A test's own tunnel tool path and proxy port; empty and 0: the scripted tool, any free port.
    QString m_radu;
    quint16 m_proxyPort = 0;
    // The speed test's clock where a case needs every copy's speed: a busy machine can take longer
    // over the copies than the shortest real wait.
    qint64 m_now = 0;

    int tunnelStarts() const
    {
        QFile f(path(QStringLiteral("radu.record")));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\"args\"")) : 0;
    }
    SshServerPtr server(const QString& name) const
    {
        for (const SshServerPtr& r : s->sshServers()) {
            if (r->name() == name) {
                return r;
            }
        }
        return nullptr;
    }
    bool loadDirectory()
    {
        LoginSession::Options options;
        options.retryIntervalMs = 300;
        options.chooserTickMs = 50;
        options.proxyPort = m_proxyPort;
        options.drainMs = 1500;
        ToolPaths paths = tools();
        if (!m_radu.isEmpty()) {
            paths.radu = m_radu;
        }
        return SessionTestBed::loadDirectory(paths, options);
    }
    // One request through the session's proxy on `socket` (connected first if need be); the answer.
    QByteArray askProxy(QTcpSocket& socket)
    {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            socket.connectToHost(QHostAddress::LocalHost, s->proxyPort());
            if (!socket.waitForConnected(5000)) {
                return {};
            }
        }
        socket.write("GET http://example/ HTTP/1.1\r\nHost: example\r\n\r\n");
        QByteArray answer;
        const bool whole = QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return answer.endsWith("\r\n\r\n");
            },
            10000);
        return whole ? answer : QByteArray();
    }
    // Logs in to region `region`; true once the first tunnel is up.
    bool login(int region)
    {
        if (!loadDirectory()) {
            return false;
        }
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        return s->startLogin(QStringLiteral(" u1 "), QStringLiteral("pw"), s->regionAt(region)) && first.wait(15000);
    }

private Q_SLOTS:
    void initTestCase() { startService(kDirectory); }

    void init()
    {
        QFile::remove(path(QStringLiteral("radu.record")));
        setTunnelSteps(kConnected);
        m_radu.clear();
        m_proxyPort = 0;
    }

    void cleanup() { endSession(); }

    void roadToTheFastestRelayOfTheRegion()
    {
        m_now = 0;
        ServerChooser::setDefaultClock([this] { return m_now; });
        const auto ownClock = qScopeGuard([] { ServerChooser::setDefaultClock({}); });
        QVERIFY(loadDirectory());
        QCOMPARE(s->regions().size(), 3);
        QCOMPARE(s->authCode(), std::optional(QStringLiteral("AC")));
        QSignalSpy speeds(s.get(), &LoginSession::speedMeasured);
        QSignalSpy progress(s.get(), &LoginSession::progress);
        QSignalSpy states(s.get(), &LoginSession::stateChanged);
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        QSignalSpy failed(s.get(), &LoginSession::loginFailed);
        QVERIFY(s->startLogin(QStringLiteral(" u1 "), QStringLiteral(" pw "), s->regions().first()));
        QTRY_COMPARE_WITH_TIMEOUT(speeds.size(), 3, 30000);
        m_now = 12 * 50; // past the shortest wait
        QVERIFY(first.wait(15000));

        QCOMPARE(s->userId(), std::optional(QStringLiteral("u1")));
        QCOMPARE(s->loginRegion(), s->regions().first());
        QCOMPARE(s->sshServers().size(), 3); // the duplicate was dropped before measuring
        QCOMPARE(speeds.size(), 3);          // each speed as it arrived
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.constLast().at(1).toInt(), 60);
        // Only the selected region counts: B-fast is faster but serves region B.
        QCOMPARE(s->currentServer()->name(), std::optional(QStringLiteral("A-fast")));
        QCOMPARE(s->connectionState(), ConnectionState::Connected);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.at(0).at(0).value<ConnectionState>(), ConnectionState::Connecting);
        QCOMPARE(states.at(1).at(0).value<ConnectionState>(), ConnectionState::Connected);
        QVERIFY(!s->isFirstConnection());
        QCOMPARE(failed.size(), 0);
        // The speeds went to the service once.
        QCOMPARE(m_service->waitForRequests(QStringLiteral("/server"), 1).size(), 1);
    }

    // Each way a first login can fail ends in exactly one failure, with the cause the alert names.
    void loginThatFails_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("region");
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<bool>("refusal");
        QTest::addColumn<int>("tunnels");
        QTest::addColumn<AlertCause>("cause");
        QTest::addColumn<QString>("fault"); // what else is wrong at this login
        const auto none = AlertCause::Unknown;
        QTest::addRow("option-like id") << "-oProxyCommand=x" << 0 << kConnected << true << 0 << none << "";
        QTest::addRow("empty id") << "  " << 0 << kConnected << true << 0 << none << "";
        QTest::addRow("password refused") << "u1" << 0 << kRefused << true << 1 << none << "";
        QTest::addRow("no relay serves the region") << "u1" << 2 << kConnected << false << 0 << none << "";
        QTest::addRow("no region chosen") << "u1" << -1 << kConnected << false << 0 << none << "";
        QTest::addRow("tunnel ends before its login")
            << "u1" << 0 << QByteArray("exit 1\n") << false << 1 << none << "";
        QTest::addRow("tunnel tool missing")
            << "u1" << 0 << kConnected << false << 0 << AlertCause::ToolMissing << "no tool";
        QTest::addRow("proxy port taken")
            << "u1" << 0 << kConnected << false << 0 << AlertCause::ForwardPortTaken << "port taken";
    }

    void loginThatFails()
    {
        QFETCH(QString, id);
        QFETCH(int, region);
        QFETCH(QByteArray, steps);
        QFETCH(bool, refusal);
        QFETCH(int, tunnels);
        QFETCH(AlertCause, cause);
        QFETCH(QString, fault);
        setTunnelSteps(steps);
        QTcpServer holder;
        if (fault == QLatin1String("no tool")) {
            m_radu = path(QStringLiteral("res/no-such-radu"));
        } else if (fault == QLatin1String("port taken")) {
            QVERIFY(holder.listen(QHostAddress::LocalHost));
            m_proxyPort = holder.serverPort();
        }
        QVERIFY(loadDirectory());
        QSignalSpy failed(s.get(), &LoginSession::loginFailed);
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        s->startLogin(id, QStringLiteral("pw"), s->regionAt(region));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
        QTest::qWait(500); // the tool's end after a refusal adds nothing
        QCOMPARE(failed.size(), 1);
        const auto failure = failed.constFirst().at(0).value<LoginFailure>();
        QCOMPARE(failure.kind, refusal ? LoginFailure::Kind::Refused : LoginFailure::Kind::Unreachable);
        QCOMPARE(failure.cause, cause);
        if (cause == AlertCause::ToolMissing) {
            QCOMPARE(failure.package, QStringLiteral("putty-tools"));
        } else if (cause == AlertCause::ForwardPortTaken) {
            QCOMPARE(failure.argument, QString::number(m_proxyPort));
        }
        QCOMPARE(first.size(), 0);
        QCOMPARE(tunnelStarts(), tunnels);
    }

    // With the program's own waits (the cases here shorten them), the speed test holds a login for
    // its shortest wait, ten ticks of a second, however soon the copies end.
    void realWaits()
    {
        LoginSession::Options real;
        real.proxyPort = 0;
        QVERIFY(SessionTestBed::loadDirectory(tools(), real));
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(0)));
        QVERIFY(first.wait(40000));
        QVERIFY2(clock.elapsed() >= 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // A failed login and the end of the run forget the password: a speed test started after that
    // starts no copy tool and hands nothing over.
    void passwordForgotten_data()
    {
        QTest::addColumn<bool>("failedLogin");
        QTest::addRow("after a failed login") << true;
        QTest::addRow("at the end of the run") << false;
    }
    void passwordForgotten()
    {
        QFETCH(bool, failedLogin);
        if (failedLogin) {
            setTunnelSteps(kRefused);
            QVERIFY(loadDirectory());
            QSignalSpy failed(s.get(), &LoginSession::loginFailed);
            QVERIFY(s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(0)));
            QVERIFY(failed.wait(30000));
        } else {
            QVERIFY(login(0));
            s->stopSupervision();
        }
        // A copy tool that starts leaves its arguments beside its target.
        const QDir data(QMEnv::getQuillmereDir());
        const QStringList started{QStringLiteral("file_*.args")};
        for (const QString& name : data.entryList(started, QDir::Files)) {
            QVERIFY(QFile::remove(data.filePath(name)));
        }
        const qsizetype logStart = logText().size();
        bool done = false;
        QVERIFY(s->checkNetworkSpeed([&done] { done = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(logText().mid(logStart).count(QStringLiteral("The password can not be handed to the copy tool.")),
                 s->sshServers().size());
        QCOMPARE(data.entryList(started, QDir::Files), QStringList());
    }

    void reconnectionRule()
    {
        QVERIFY(login(0));
        setTunnelSteps("exit 1\n");
        QSignalSpy states(s.get(), &LoginSession::stateChanged);
        const qsizetype logStart = logText().size();
        s->connectionManager()->terminate(); // the tunnel is lost
        // Three at once, then one after the interval each.
        QTRY_VERIFY_WITH_TIMEOUT(s->retry() >= 5, 15000);
        const QString log = logText().mid(logStart);
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(log.count(QStringLiteral("\"Reconnect server. retry = %1\"").arg(n)), 1);
        }
        QVERIFY(log.contains(QStringLiteral("\"Wait for 0.3 sec...\"")));
        QVERIFY(log.contains(QStringLiteral("status icon is disconnected. reconnect server...")));
        QCOMPARE(states.constFirst().at(0).value<ConnectionState>(), ConnectionState::Disconnected);

        // A completed connection resets the count.
        setTunnelSteps(kConnected);
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        QCOMPARE(s->retry(), 0);
    }

    // Make before break: the connection open across the move stays with the old relay and new ones go
    // to the chosen one; the old tool ends once its connections are done (here at the drain time), and
    // none of it counts as a lost session.
    void relayChosenFromTheMenu()
    {
        QVERIFY(login(0));
        SessionNotices notices(s.get());
        QList<QPair<NoticeKind, QString>> told;
        connect(&notices, &SessionNotices::notice, this, [&told](NoticeKind kind, const QString& relay) {
            told.append({kind, relay});
        });
        QSignalSpy states(s.get(), &LoginSession::stateChanged);
        const qint64 oldTool = s->connectionManager()->toolPid();
        QTcpSocket across;
        QVERIFY(askProxy(across).contains("Via: relay-200"));
        const qsizetype logStart = logText().size();

        s->reconnectServer(server(QStringLiteral("B-fast")));
        QCOMPARE(s->connectionState(), ConnectionState::Connecting);
        QCOMPARE(s->currentServer(), server(QStringLiteral("B-fast")));
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        QVERIFY(askProxy(across).contains("Via: relay-200"));
        QTcpSocket fresh;
        QVERIFY(askProxy(fresh).contains("Via: relay-300"));

        QTRY_COMPARE_WITH_TIMEOUT(across.state(), QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(oldTool)), 10000);
        QCOMPARE(fresh.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.at(0).at(0).value<ConnectionState>(), ConnectionState::Connecting);
        QCOMPARE(states.at(1).at(0).value<ConnectionState>(), ConnectionState::Connected);
        QCOMPARE(s->retry(), 0);
        QCOMPARE(tunnelStarts(), 2);
        const QString log = logText().mid(logStart);
        QVERIFY(log.contains(QStringLiteral("\"B-fast\""))); // the choice's own line
        QVERIFY(!log.contains(QStringLiteral("sshDisconnected is inovoked.")));
        QCOMPARE(told, (QList<QPair<NoticeKind, QString>>{{NoticeKind::Connected, QStringLiteral("B-fast")}}));
    }

    void networkLossAndReturn()
    {
        QVERIFY(login(0));
        s->reconnectServer(server(QStringLiteral("A-slow")));
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        const int starts = tunnelStarts();
        s->networkStatusChanged(false);
        QCOMPARE(s->connectionState(), ConnectionState::Disconnected);
        QVERIFY(!s->isNetworkAvailable());
        QCOMPARE(tunnelStarts(), starts); // a loss alone touches no tunnel
        s->networkStatusChanged(true);
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 10000);
        // Back to the relay in use, not the fastest one.
        QCOMPARE(s->currentServer(), server(QStringLiteral("A-slow")));
        QCOMPARE(tunnelStarts(), starts + 1);
    }

    void manualRemeasurement()
    {
        QVERIFY(login(0));
        const SshServerList before = s->sshServers();
        for (const SshServerPtr& r : before) {
            r->setSpeed(0.0);
        }
        QSignalSpy relays(s.get(), &LoginSession::relaysChanged);
        QSignalSpy speeds(s.get(), &LoginSession::speedMeasured);
        bool done = false;
        m_now = 0;
        s->serverChooser()->setClock([this] { return m_now; });
        QVERIFY(s->checkNetworkSpeed([&done] { done = true; }));
        QTRY_COMPARE_WITH_TIMEOUT(speeds.size(), 3, 30000);
        QVERIFY(!done);
        m_now = 12 * 50;
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(relays.size(), 1);
        QCOMPARE(speeds.size(), 3);
        QCOMPARE(s->sshServers(), before); // same objects, same order
        QCOMPARE(server(QStringLiteral("B-fast"))->speed(), 300.0);
        QCOMPARE(s->connectionState(), ConnectionState::Connected);
    }

    void nothingReconnectsAfterShutDownBegan()
    {
        QVERIFY(login(0));
        const int starts = tunnelStarts();
        QVERIFY(s->stopSupervision());
        QVERIFY(!s->stopSupervision()); // one shut-down, however many ways lead to it
        QVERIFY(!s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(0)));
        s->terminateTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionManager()->toolPid(), 0, 10000);
        QTest::qWait(700); // longer than the retry interval
        QCOMPARE(tunnelStarts(), starts);
        QCOMPARE(s->retry(), 0);
    }

    // A deployment that pins one relay: the other, faster one is not measured, not offered and never
    // handed the password, to the copy tool or the tunnel tool.
    void unpinnedRelayIsLeftOutOncePinsExist()
    {
        const QByteArray directory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                                     R"(<region id="1" name="A"/></regions><servers>)"
                                     R"(<server host="ok-0" port="100" display="A-pinned" regions="1"/>)"
                                     R"(<server host="burst-0" port="300" display="A-unpinned" regions="1"/>)"
                                     R"(</servers></user>)";
        QVERIFY(m_service->setDirectory(directory));
        const auto restore = qScopeGuard([this] { QVERIFY(m_service->setDirectory(kDirectory)); });
        const qsizetype logStart = logText().size();
        LoginSession::Options options;
        options.retryIntervalMs = 300;
        options.chooserTickMs = 50;
        // Any free port: 3333 may be another test's.
        options.proxyPort = 0;
        ToolPaths paths = tools();
        paths.hostKeys.insert(QStringLiteral("ok-0"), QStringLiteral("SHA256:") + QString(43, QLatin1Char('A')));
        QVERIFY(SessionTestBed::loadDirectory(paths, options));
        QCOMPARE(s->sshServers().size(), 1);
        QCOMPARE(s->sshServers().first()->name(), std::optional(QStringLiteral("A-pinned")));
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        QVERIFY(s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(0)));
        QVERIFY(first.wait(15000));
        QCOMPARE(s->currentServer()->name(), std::optional(QStringLiteral("A-pinned")));
        const QString log = logText().mid(logStart);
        QCOMPARE(log.count(QStringLiteral("Leaving out burst-0 (300)")), 1);
        QVERIFY(!QFileInfo::exists(QMEnv::getQuillmereDir() + QStringLiteral("/file_burst-0_300.args")));
        QVERIFY(QFileInfo::exists(QMEnv::getQuillmereDir() + QStringLiteral("/file_ok-0_100.args")));
        QFile record(path(QStringLiteral("radu.record")));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(!record.readAll().contains("burst-0"));
    }

    // Both relays measure 0.0, so without the key check the changed one, listed first, would win.
    void relayWithAChangedHostKeyIsLeftOut()
    {
        const QByteArray directory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                                     R"(<region id="1" name="A"/></regions><servers>)"
                                     R"(<server host="changed-0" port="300" display="A-changed" regions="1"/>)"
                                     R"(<server host="fail-0" port="100" display="A-failing" regions="1"/>)"
                                     R"(</servers></user>)";
        QVERIFY(m_service->setDirectory(directory));
        const qsizetype logStart = logText().size();
        const bool up = login(0);
        QVERIFY(m_service->setDirectory(kDirectory));
        QVERIFY(up);
        QCOMPARE(s->currentServer()->name(), std::optional(QStringLiteral("A-failing")));
        const QString log = logText().mid(logStart);
        QCOMPARE(log.count(QStringLiteral("Leaving out changed-0: its host key has changed.")), 1);
        QVERIFY(!log.contains(QStringLiteral("Connecting to changed-0")));
    }
};

QM_TEST_MAIN(TestLoginSession, QCoreApplication)
#include "tst_loginsession.moc"
