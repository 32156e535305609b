// The quick start: with the deployment's key on, a repeat login opens a tunnel to the last session's
// relay beside the speed test, when that relay is still offered in the chosen region with the key its
// tools accepted; otherwise, and when that tunnel fails, the login goes the speed test's way. The
// speed test's clock stands still until the test lets it finish, so what happens before it is seen.
#include "SessionTestBed.h"
#include "chooser/ServerChooser.h"
#include "platform/UserDefaults.h"
#include "session/LastRelay.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace qm;
using namespace qm::test;

namespace {
// The scripted copy tool reports the port as the speed: A-fast wins region A.
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC"/><regions>)"
                              R"(<region id="1" name="A"/><region id="2" name="B"/></regions><servers>)"
                              R"(<server host="ok-0" port="100" display="A-slow" regions="1"/>)"
                              R"(<server host="ok-0" port="200" display="A-fast" regions="1"/>)"
                              R"(<server host="ok-0" port="300" display="B-fast" regions="2"/>)"
                              R"(</servers></user>)";
// What the tools' profile caches: one key per relay, told apart by port.
const QByteArray kCachedKeys = "ssh-ed25519@100:ok-0 0x100\nssh-ed25519@200:ok-0 0x200\n"
                               "ssh-ed25519@300:ok-0 0x300\nssh-ed25519@22:other-0 0x22\n";
} // namespace

class TestQuickStart : public SessionTestBed {
    Q_OBJECT
private:
    qint64 m_now = 0;

    int tunnelStarts() const
    {
        QFile f(path(QStringLiteral("radu.record")));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\"args\"")) : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        startService(kDirectory);
        m_endpoints.quickStart = true;
        QVERIFY(QDir().mkpath(path(QStringLiteral("putty"))));
        QVERIFY(writeTestFile(path(QStringLiteral("putty/sshhostkeys")), kCachedKeys));
    }

    void cleanup() { endSession(); }

    void quickStart_data()
    {
        QTest::addColumn<QString>("savedPort"); // empty: nothing saved, a first login
        QTest::addColumn<bool>("sameKey");
        QTest::addColumn<int>("region");
        QTest::addColumn<QByteArray>("quickSteps");
        QTest::addColumn<bool>("quick"); // the first tunnel completes before the speed test ends
        QTest::addColumn<QString>("finalRelay");
        QTest::addColumn<int>("tunnels");
        QTest::addRow("first login") << QString() << true << 0 << kConnected << false << "A-fast" << 1;
        QTest::addRow("taken, the speed test agrees") << "200" << true << 0 << kConnected << true << "A-fast" << 1;
        QTest::addRow("taken, the route moves") << "100" << true << 0 << kConnected << true << "A-fast" << 2;
        QTest::addRow("another region") << "100" << true << 1 << kConnected << false << "B-fast" << 1;
        QTest::addRow("relay no longer listed") << "400" << true << 0 << kConnected << false << "A-fast" << 1;
        QTest::addRow("another host key") << "100" << false << 0 << kConnected << false << "A-fast" << 1;
        // Refused or ended: neither a failed login nor a lost session.
        QTest::addRow("quick tunnel refused") << "100" << true << 0 << kRefused << false << "A-fast" << 2;
        QTest::addRow("quick tunnel ends") << "100" << true << 0 << QByteArray("exit 1\n") << false << "A-fast" << 2;
    }

    void quickStart()
    {
        QFETCH(QString, savedPort);
        QFETCH(bool, sameKey);
        QFETCH(int, region);
        QFETCH(QByteArray, quickSteps);
        QFETCH(bool, quick);
        QFETCH(QString, finalRelay);
        QFETCH(int, tunnels);
        QFile::remove(path(QStringLiteral("radu.record")));
        const QString settingsFile = path(QStringLiteral("settings.ini"));
        QFile::remove(settingsFile);
        UserDefaults settings(settingsFile);
        ToolPaths paths = tools();
        paths.puttyDir = path(QStringLiteral("putty"));
        if (!savedPort.isEmpty()) {
            const QString key = sameKey ? LastRelay::acceptedKey(paths, QStringLiteral("ok-0"), savedPort)
                                        : QStringLiteral("ssh-ed25519@%1:ok-0 0xold").arg(savedPort);
            LastRelay(&settings).save({QStringLiteral("ok-0"), savedPort, key});
        }
        m_now = 0;
        ServerChooser::setDefaultClock([this] { return m_now; });
        const auto ownClock = qScopeGuard([] { ServerChooser::setDefaultClock({}); });
        LoginSession::Options options;
        options.retryIntervalMs = 300;
        options.chooserTickMs = 50;
        options.proxyPort = 0;
        options.settings = &settings;
        QVERIFY(loadDirectory(paths, options));
        setTunnelSteps(quickSteps);
        QSignalSpy speeds(s.get(), &LoginSession::speedMeasured);
        QSignalSpy first(s.get(), &LoginSession::firstConnection);
        QSignalSpy failed(s.get(), &LoginSession::loginFailed);
        const qsizetype logStart = logText().size();
        QVERIFY(s->startLogin(QStringLiteral("u1"), QStringLiteral("pw"), s->regionAt(region)));

        QTRY_COMPARE_WITH_TIMEOUT(speeds.size(), 3, 30000);
        if (quick) {
            QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, 15000);
            QCOMPARE(s->currentServer()->port(), savedPort);
        } else if (quickSteps != kConnected) {
            QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logStart).contains(QStringLiteral("quick start's tunnel ended")),
                                     15000);
        }
        QCOMPARE(first.size(), quick ? 1 : 0);
        QCOMPARE(tunnelStarts(), quick || quickSteps != kConnected ? 1 : 0);

        setTunnelSteps(kConnected);
        m_now = 12 * 50; // the speed test ends
        QTRY_VERIFY_WITH_TIMEOUT(s->currentServer() && s->currentServer()->name() == finalRelay &&
                                     s->connectionState() == ConnectionState::Connected,
                                 15000);
        QCOMPARE(first.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(tunnelStarts(), tunnels);
        QCOMPARE(s->retry(), 0);
        const QString log = logText().mid(logStart);
        QVERIFY(!log.contains(QStringLiteral("sshDisconnected is inovoked.")));
        QVERIFY(!log.contains(QStringLiteral("Reconnect server.")));
        // The relay in use is the one the next login starts with.
        const QString port = s->currentServer()->port();
        const std::optional<LastRelay::Relay> saved = LastRelay(&settings).load();
        QVERIFY(saved);
        QCOMPARE(saved->port, port);
        QCOMPARE(saved->hostKey, QStringLiteral("ssh-ed25519@%1:ok-0 0x%1").arg(port));
    }
};

QM_TEST_MAIN(TestQuickStart, QCoreApplication)
#include "tst_quickstart.moc"
