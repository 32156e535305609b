// The connection manager with the real tunnel tool (plink) against the local relays (sshd + tinyproxy).
#include "TunnelEvents.h"
#include "diagnostics/QMLogger.h"
#include "support/LocalService.h"
#include "support/RelaySession.h"
#include "support/RequiredSkip.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "tunnel/ConnectionManager.h"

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
using qm::test::TunnelEvents;

namespace {

const QString kUser = QStringLiteral("qmrelay");
const QString kPassword = QStringLiteral("qm-relay-pass");
constexpr int kLoginMs = 15000;

SshServerPtr relay(int n)
{
    return std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(n + 1), QStringLiteral("2022"));
}

} // namespace

class TestTunnel : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_logDir;
    LocalService m_service;

    QByteArray fetchThroughTunnel()
    {
        return qm::test::fetchThroughTunnel(QUrl(m_service.httpBase() + QStringLiteral("/?name=tunnel&authCode=t")));
    }

    static void expectNoMore(const TunnelEvents& events, const QStringList& expected)
    {
        QTest::qWait(500);
        QCOMPARE(events.events, expected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        QMLogger::initLogger(m_logDir.path());
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    }

    void init()
    {
        // The tests share the forward port: each starts with it free.
        const auto portFree = [] { return QTcpServer().listen(QHostAddress::LocalHost, 3333); };
        QTRY_VERIFY(portFree());
    }

    void connectForwardAndTerminate()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        manager.connect(relay(1));
        QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, kLoginMs);
        QCOMPARE(manager.getCurrentServer()->host(), QStringLiteral("127.0.0.2"));
        QVERIFY(logText().contains(QStringLiteral("The program enters Y"))); // first contact in a fresh HOME

        const QByteArray page = fetchThroughTunnel();
        QVERIFY2(page.contains("Quillmere start page"), page.constData());

        const qint64 pid = manager.toolPid();
        manager.terminate();
        QTRY_COMPARE(events.events, (QStringList{QStringLiteral("completion"), QStringLiteral("disconnection")}));
        manager.terminate();
        expectNoMore(events, {QStringLiteral("completion"), QStringLiteral("disconnection")});
        QTRY_VERIFY(processGone(pid));
    }

    void wrongPassword()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  QStringLiteral("not-the-password"));
        events.watch(&manager);
        manager.connect(relay(1));
        const QStringList expected{QStringLiteral("loginFailed"), QStringLiteral("disconnection")};
        QTRY_COMPARE_WITH_TIMEOUT(events.events, expected, kLoginMs);
        expectNoMore(events, expected);
        QVERIFY(!logText().contains(QStringLiteral("not-the-password")));
    }

    void connectWhileRunningReplacesQuietly()
    {
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        manager.connect(relay(1));
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, kLoginMs);
        const qint64 first = manager.toolPid();

        const SshServerPtr second = relay(2);
        manager.connect(second);
        QCOMPARE(manager.getCurrentServer(), second);
        QTRY_COMPARE_WITH_TIMEOUT(events.events,
                                  (QStringList{QStringLiteral("completion"), QStringLiteral("completion")}), kLoginMs);
        QVERIFY(processGone(first));
        const QByteArray page = fetchThroughTunnel();
        QVERIFY2(page.contains("Quillmere start page"), page.constData());

        manager.terminate();
        QTRY_COMPARE(events.events.size(), 3);
        expectNoMore(events,
                     {QStringLiteral("completion"), QStringLiteral("completion"), QStringLiteral("disconnection")});
    }

    // The relay drops the session: one disconnection; the controller's answer, a connect to the same
    // server from inside the notification, brings the forward back.
    void relayDropsSessionThenReconnect()
    {
        if (::geteuid() != 0) {
            QM_SKIP_UNLESS_REQUIRED("ending the relay's sshd session needs root");
        }
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        int reconnects = 0;
        events.onEvent = [&](const QString& name) {
            if (name == QStringLiteral("disconnection") && reconnects++ == 0) {
                manager.connect(manager.getCurrentServer());
            }
        };
        manager.connect(relay(1));
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, kLoginMs);

        const QList<qint64> pids = qm::test::relaySessionPids(manager.toolPid(), QStringLiteral("127.0.0.2"));
        QVERIFY2(pids.size() > 1, "no sshd session found for the tunnel");
        for (qint64 pid : pids.mid(1)) {
            ::kill(pid_t(pid), SIGTERM);
        }
        const QStringList expected{QStringLiteral("completion"), QStringLiteral("disconnection"),
                                   QStringLiteral("completion")};
        QTRY_COMPARE_WITH_TIMEOUT(events.events, expected, kLoginMs);
        const QByteArray page = fetchThroughTunnel();
        QVERIFY2(page.contains("Quillmere start page"), page.constData());
        manager.terminate();
        QTRY_COMPARE(events.events.size(), 4);
    }

    void portHeldByAnotherProgram_data()
    {
        QTest::addColumn<bool>("takenBeforeConnect");
        QTest::addRow("before connect") << true;
        QTest::addRow("while the tool logs in") << false;
    }

    void portHeldByAnotherProgram()
    {
        QFETCH(bool, takenBeforeConnect);
        TunnelEvents events;
        QTcpServer other;
        ConnectionManager manager(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), kUser,
                                  kPassword);
        events.watch(&manager);
        if (takenBeforeConnect) {
            QVERIFY(other.listen(QHostAddress::LocalHost, 3333));
        }
        manager.connect(relay(1));
        if (!takenBeforeConnect) {
            QVERIFY(other.listen(QHostAddress::LocalHost, 3333)); // plink binds only after its login
        }
        QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("disconnection")}, kLoginMs);
        expectNoMore(events, {QStringLiteral("disconnection")});
        QVERIFY(logText().contains(QStringLiteral("Port 3333 is held by another program")));
    }
};

QM_TEST_MAIN(TestTunnel, QCoreApplication)
#include "tst_tunnel.moc"
