// The connection manager with the real tunnel tool (plink) against the local relays (sshd + tinyproxy).
#include "TunnelEvents.h"
#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "support/LocalService.h"
#include "support/RelaySession.h"
#include "support/RequiredSkip.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "tunnel/ConnectionManager.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace qm;
using qm::test::logText;
using qm::test::processGone;
using qm::test::readTestFile;
using qm::test::TunnelEvents;

namespace {

// Login shared by every test against the relays; wrongPassword keeps this user but swaps the
// password, and the user must be accepted for the refusal to come from the password alone.
const QString kUser = QStringLiteral("qmrelay");
const QString kPassword = QStringLiteral("qm-relay-pass");
// Wait in ms for the first event of a login, used in place of the 5000 ms default of the QTRY
// macros, which a real login to a relay can outlast.
constexpr int kLoginMs = 15000;

SshServerPtr relay(int n)
{
    return std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(n + 1), QStringLiteral("2022"));
}

} // namespace

class TestTunnel : public QObject {
    Q_OBJECT

private:
    // Directory handed to QMLogger in initTestCase. Tests record the log's size before a
    // connection and read only the text after it, so lines from earlier tests in the same log
    // cannot satisfy a check.
    QTemporaryDir m_logDir;
    // HTTP service started once for the whole run. A page with its title coming back through a
    // tunnel shows that the forward carried the request all the way.
    LocalService m_service;

    // Requests the service's page, passing the manager's current forward port to the shared
    // helper. Callers check the returned bytes for the start page's title and print them when it
    // is missing.
    QByteArray fetchThroughTunnel(const ConnectionManager& manager)
    {
        return qm::test::fetchThroughTunnel(QUrl(m_service.httpBase() + QStringLiteral("/?name=tunnel&authCode=t")),
                                            manager.forwardPort());
    }

    // Waits half a second and then demands the exact same list. A late extra event, such as a
    // second disconnection, fails here instead of slipping past a check that only waited for a
    // count.
    static void expectNoMore(const TunnelEvents& events, const QStringList& expected)
    {
        QTest::qWait(500);
        QCOMPARE(events.events, expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The log directory must exist before initLogger. The service must be running before any
        // test fetches through a tunnel.
        QVERIFY(m_logDir.isValid());
        QMLogger::initLogger(m_logDir.path());
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    }

    void connectForwardAndTerminate()
    {
        TunnelEvents events;
        // The tools are taken from the source tree's launchers directory, with no host keys
        // pinned, so this first contact must go through the host-key question.
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        manager.connect(relay(1));
        // A successful login yields exactly one "completion"; the QTRY macro polls the event list
        // for up to kLoginMs.
        QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, kLoginMs);
        QCOMPARE(manager.getCurrentServer()->host(), QStringLiteral("127.0.0.2"));
        QVERIFY(logText().contains(QStringLiteral("The program enters Y"))); // first contact in a fresh HOME

        const QByteArray page = fetchThroughTunnel(manager);
        QVERIFY2(page.contains("Quillmere start page"), page.constData());

        // The pid is read before terminate, so the process can still be checked after the manager
        // has let it go.
        const qint64 pid = manager.toolPid();
        manager.terminate();
        QTRY_COMPARE(events.events, (QStringList{QStringLiteral("completion"), QStringLiteral("disconnection")}));
        // A second terminate on a tunnel that has already ended must add nothing; expectNoMore
        // then checks that the list is still completion and disconnection.
        manager.terminate();
        expectNoMore(events, {QStringLiteral("completion"), QStringLiteral("disconnection")});
        // The events alone are not enough: the tool's process itself must have ended.
        QTRY_VERIFY(processGone(pid));
    }

    // The user's ~/.putty (here a "Default Settings" that would send everything to a dead proxy,
    // and a wrong cached key for the relay) is neither read nor written: the tools use the app's
    // own profile. A pinned relay is contacted only with its key; with another key it never sees
    // the password.
    void ownProfileAndPinnedKeys()
    {
        // Files the tools would use if they read the user's own profile. At the end they must be
        // byte for byte the same, with nothing new beside them.
        const QString userPutty = qm::test::TestEnv::home() + QStringLiteral("/.putty");
        QVERIFY(QDir().mkpath(userPutty + QStringLiteral("/sessions")));
        const QByteArray defaults =
            "ProxyMethod=3\nProxyHost=127.0.0.1\nProxyPort=9\nProxyLocalhost=1\nProxyExcludeList=\n";
        const QByteArray wrongKey = "ssh-ed25519@2022:127.0.0.4 0x0,0x1\n";
        QVERIFY(qm::test::writeTestFile(userPutty + QStringLiteral("/sessions/Default%20Settings"), defaults));
        QVERIFY(qm::test::writeTestFile(userPutty + QStringLiteral("/sshhostkeys"), wrongKey));

        // The relays' directory holds their host keys and sshd logs; without it there is no key to
        // pin.
        const QString relays = qEnvironmentVariable("QM_RELAYS_DIR");
        QVERIFY(!relays.isEmpty());
        // ssh-keygen -l -E sha256 prints the key's bit count, its "SHA256:…" fingerprint and a
        // comment, separated by spaces. section(' ', 1, 1) takes the second field, which is the
        // fingerprint in the form the pins use.
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                      relays + QStringLiteral("/relay3/ssh_host_ed25519_key.pub")});
        QVERIFY(keygen.waitForFinished(10000));
        const QString fingerprint = QString::fromLatin1(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
        QVERIFY2(fingerprint.startsWith(QStringLiteral("SHA256:")), qPrintable(fingerprint));

        ToolPaths tools = ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers"));
        tools.hostKeys.insert(QStringLiteral("127.0.0.4"), fingerprint); // relay 3, its own key
        tools.hostKeys.insert(QStringLiteral("127.0.0.3"), fingerprint); // relay 2, not its key
        const QString sshdLog = relays + QStringLiteral("/relay2/sshd.log");
        QVERIFY2(QFile::exists(sshdLog), qPrintable(sshdLog));
        // Count of password lines in relay 2's sshd log before anything connects to it. The count
        // can only grow, so a later equal count means relay 2 was never offered a password.
        const qsizetype passwordLines = readTestFile(sshdLog).count("password for");
        {
            TunnelEvents events;
            ConnectionManager manager(tools, kUser, kPassword);
            events.watch(&manager);
            const qsizetype logStart = logText().size();
            manager.connect(relay(3));
            QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, kLoginMs);
            const QString log = logText().mid(logStart);
            // The pin goes onto the tool's command line, which the log records with commas between
            // the arguments, so the fingerprint appears between "-hostkey," and a comma.
            QVERIFY(log.contains(QStringLiteral("-hostkey,") + fingerprint + QLatin1Char(',')));
            QVERIFY(!log.contains(QStringLiteral("The program enters Y"))); // nothing to ask with a pin
            const QByteArray page = fetchThroughTunnel(manager);
            QVERIFY2(page.contains("Quillmere start page"), page.constData());
            manager.terminate();
            // Two events: the completion and then the terminate's disconnection.
            QTRY_COMPARE(events.events.size(), 2);
        }
        {
            TunnelEvents events;
            ConnectionManager manager(tools, kUser, kPassword);
            events.watch(&manager);
            const qsizetype logStart = logText().size();
            manager.connect(relay(2));
            // With a pin that does not match, only a disconnection follows, with no loginFailed,
            // and the log carries the tool's own reason.
            QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("disconnection")}, kLoginMs);
            QVERIFY2(logText().mid(logStart).contains(QStringLiteral("Host key not in manually configured list")),
                     qPrintable(logText().mid(logStart)));
        }
        // The relay with the other key saw no password at all.
        QTest::qWait(300);
        // Equal to the count taken before the two pinned runs, so neither run sent relay 2 a
        // password.
        QCOMPARE(readTestFile(sshdLog).count("password for"), passwordLines);

        // The same relay unpinned: first contact, stored in the app's own profile only, and the
        // password it now gets shows in its log (the count above is one that can rise).
        {
            TunnelEvents events;
            ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")),
                                      kUser, kPassword);
            events.watch(&manager);
            // Fresh tools without pins: relay 2's key is now accepted on first contact.
            manager.connect(relay(2));
            QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, kLoginMs);
            manager.terminate();
            QTRY_COMPARE(events.events.size(), 2);
        }
        // Retried because sshd writes its log on its own schedule, which need not match the
        // manager's events.
        QTRY_VERIFY(readTestFile(sshdLog).count("password for") > passwordLines);
        QVERIFY(readTestFile(QMEnv::getToolProfileDir() + QStringLiteral("/sshhostkeys")).contains("@2022:127.0.0.3 "));
        QCOMPARE(readTestFile(userPutty + QStringLiteral("/sessions/Default%20Settings")), defaults);
        QCOMPARE(readTestFile(userPutty + QStringLiteral("/sshhostkeys")), wrongKey);
        // Only the two entries the test itself created remain, so the tools wrote nothing into the
        // user's directory.
        QCOMPARE(QDir(userPutty).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("sessions"), QStringLiteral("sshhostkeys")}));
    }

    void wrongPassword()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  QStringLiteral("not-the-password"));
        events.watch(&manager);
        manager.connect(relay(1));
        // A refused password is reported as loginFailed and then disconnection, in that order,
        // with nothing after.
        const QStringList expected{QStringLiteral("loginFailed"), QStringLiteral("disconnection")};
        QTRY_COMPARE_WITH_TIMEOUT(events.events, expected, kLoginMs);
        expectNoMore(events, expected);
        // The wrong password must not appear anywhere in the log, not even in echoed tool output.
        QVERIFY(!logText().contains(QStringLiteral("not-the-password")));
    }

    void connectWhileRunningReplacesQuietly()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        manager.connect(relay(1));
        // The size is checked rather than the content, because only the moment the first tunnel is
        // up matters here.
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, kLoginMs);
        const qint64 first = manager.toolPid();

        const SshServerPtr second = relay(2);
        // Connecting while a tunnel runs replaces it. The current server switches at once, and the
        // events show a second completion with no disconnection between, so the old tool ends
        // without being reported.
        manager.connect(second);
        QCOMPARE(manager.getCurrentServer(), second);
        QTRY_COMPARE_WITH_TIMEOUT(events.events,
                                  (QStringList{QStringLiteral("completion"), QStringLiteral("completion")}), kLoginMs);
        // Checked only after the second completion: by then the first tool must have ended.
        QVERIFY(processGone(first));
        const QByteArray page = fetchThroughTunnel(manager);
        QVERIFY2(page.contains("Quillmere start page"), page.constData());

        manager.terminate();
        // Three events: two completions and the final disconnection.
        QTRY_COMPARE(events.events.size(), 3);
        expectNoMore(events,
                     {QStringLiteral("completion"), QStringLiteral("completion"), QStringLiteral("disconnection")});
    }

    // The relay drops the session: one disconnection; the controller's answer, a connect to the same
    // server from inside the notification, brings the forward back.
    void relayDropsSessionThenReconnect()
    {
        // Ending the sshd session of another account needs root; without it the test is skipped
        // unless the run requires it.
        if (::geteuid() != 0) {
            QM_SKIP_UNLESS_REQUIRED("ending the relay's sshd session needs root");
        }
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        int reconnects = 0;
        // Reconnects only on the first disconnection, because reconnects++ == 0 is true just once.
        // The terminate at the end therefore does not start yet another tunnel.
        events.onEvent = [&](const QString& name) {
            if (name == QStringLiteral("disconnection") && reconnects++ == 0) {
                manager.connect(manager.getCurrentServer());
            }
        };
        manager.connect(relay(1));
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, kLoginMs);

        // Pids found from the tool's pid and the relay's address. The test requires at least two
        // and sends SIGTERM to all but the first.
        const QList<qint64> pids = qm::test::relaySessionPids(manager.toolPid(), QStringLiteral("127.0.0.2"));
        QVERIFY2(pids.size() > 1, "no sshd session found for the tunnel");
        for (qint64 pid : pids.mid(1)) {
            ::kill(pid_t(pid), SIGTERM);
        }
        const QStringList expected{QStringLiteral("completion"), QStringLiteral("disconnection"),
                                   QStringLiteral("completion")};
        // Completion, then the drop's disconnection, then the completion of the reconnect made
        // inside the handler.
        QTRY_COMPARE_WITH_TIMEOUT(events.events, expected, kLoginMs);
        const QByteArray page = fetchThroughTunnel(manager);
        QVERIFY2(page.contains("Quillmere start page"), page.constData());
        manager.terminate();
        // Four events: the terminate's disconnection is added, and the counter already at 1 stops
        // another reconnect.
        QTRY_COMPARE(events.events.size(), 4);
    }

    // Another program takes the port picked for the tunnel before plink binds it: plink cannot
    // forward, and the login is not taken as a tunnel.
    void forwardPortTakenBeforeTheTool()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        // Listening only after connect: the forward port is known once connect has returned, and
        // the tool binds it later.
        QTcpServer other;
        manager.connect(relay(1));
        QVERIFY(other.listen(QHostAddress::LocalHost, manager.forwardPort())); // plink binds only after its login
        // Only a disconnection: no completion, even though the login itself may have gone through.
        QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("disconnection")}, kLoginMs);
        expectNoMore(events, {QStringLiteral("disconnection")});
        // The log names the exact port that was held.
        QVERIFY(logText().contains(QStringLiteral("Port %1 is held by another program").arg(manager.forwardPort())));
    }
};

QM_TEST_MAIN(TestTunnel, QCoreApplication)
#include "tst_tunnel.moc"
