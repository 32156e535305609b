// Sleep and wake: the clock jump, and logind's announcements from a stand-in on a bus of the test's own.
#include "platform/SleepWatch.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;

namespace {
const QString Login1 = QStringLiteral("org.freedesktop.login1");

// A system bus that lets anyone own any name, with a stand-in logind on it and a stranger that
// sends the same signals without owning the name.
class StandInBus {
public:
    ~StandInBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }

    // Must run before anything in the process uses the system bus.
    bool start()
    {
        QFile config(m_dir.filePath(QStringLiteral("system.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            return false;
        }
        config.write("<busconfig><type>system</type><listen>unix:tmpdir=/tmp</listen>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy><auth>EXTERNAL</auth></busconfig>");
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000)) {
            return false;
        }
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty()) {
            return false;
        }
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
        return true;
    }

    QDBusConnection logind() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("logind")); }
    QDBusConnection stranger() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("stranger")); }

    // Sends PrepareForSleep, to everyone or to the watch's connection alone, and returns once the
    // watch's connection has taken it in and the watch has been given it if it is to have it.
    static bool announce(QDBusConnection from, bool sleeping, bool directed = false)
    {
        const QString path = QStringLiteral("/org/freedesktop/login1");
        const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
        const QString watcher = QDBusConnection::systemBus().baseService();
        QDBusMessage signal =
            directed ? QDBusMessage::createTargetedSignal(watcher, path, interface, QStringLiteral("PrepareForSleep"))
                     : QDBusMessage::createSignal(path, interface, QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        if (!from.send(signal)) {
            return false;
        }
        // The bus keeps one sender's messages in order and the watch's connection handles them in
        // order: once the ping is answered, the signal has been passed on or dropped.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            watcher, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        if (from.call(ping, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) {
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

struct FakeClocks {
    qint64 boottime = 100000;
    qint64 monotonic = 100000;

    void attach(SleepWatch& watch)
    {
        watch.setClocks([this] { return boottime; }, [this] { return monotonic; });
    }
};
} // namespace

class TestSleepWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_busUp = m_bus.start(); }

    // Each step the monotonic clock moves a second; `suspended` is how far the boot time is ahead.
    void clockJump_data()
    {
        QTest::addColumn<QList<qint64>>("suspended");
        QTest::addColumn<QList<qint64>>("woke");
        QTest::newRow("no jump") << QList<qint64>{0, 0, 0} << QList<qint64>{};
        QTest::newRow("drift under the threshold") << QList<qint64>{0, 1000, 2400} << QList<qint64>{};
        QTest::newRow("a jump") << QList<qint64>{0, 60000, 60000} << QList<qint64>{60000};
        QTest::newRow("two jumps") << QList<qint64>{0, 5000, 5000, 125000} << QList<qint64>{5000, 120000};
    }
    void clockJump()
    {
        QFETCH(QList<qint64>, suspended);
        QFETCH(QList<qint64>, woke);
        FakeClocks clocks;
        SleepWatch watch;
        clocks.boottime = clocks.monotonic + suspended.first();
        clocks.attach(watch);
        QSignalSpy spy(&watch, &SleepWatch::woke);
        for (qsizetype i = 1; i < suspended.size(); ++i) {
            clocks.monotonic += 1000;
            clocks.boottime = clocks.monotonic + suspended[i];
            watch.checkClocks();
        }
        QList<qint64> seen;
        for (const QList<QVariant>& args : spy) {
            seen.append(args.first().toLongLong());
        }
        QCOMPARE(seen, woke);
    }

    void noLogindOnTheBus()
    {
        if (!m_busUp) {
            QM_SKIP_UNLESS_REQUIRED("no dbus-daemon to stand in for the system bus");
        }
        QVERIFY(logindOwnsName(false));
        SleepWatch watch;
        watch.start();
        QTest::qWait(300);
        QVERIFY(!watch.usesLogind());
    }

    // Only the name's owner is heard, whether it sends to everyone or to the watch alone.
    void announcements_data()
    {
        QTest::addColumn<bool>("fromOwner");
        QTest::addColumn<bool>("directed");
        QTest::newRow("logind, to everyone") << true << false;
        QTest::newRow("logind, to the watch") << true << true;
        QTest::newRow("stranger, to everyone") << false << false;
        QTest::newRow("stranger, to the watch") << false << true;
    }
    void announcements()
    {
        QFETCH(bool, fromOwner);
        QFETCH(bool, directed);
        if (!m_busUp) {
            QM_SKIP_UNLESS_REQUIRED("no dbus-daemon to stand in for the system bus");
        }
        QVERIFY(logindOwnsName(true));
        SleepWatch watch;
        watch.start();
        QTRY_VERIFY(watch.usesLogind());
        QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
        QSignalSpy woke(&watch, &SleepWatch::woke);
        const QDBusConnection from = fromOwner ? m_bus.logind() : m_bus.stranger();
        QVERIFY(StandInBus::announce(from, true, directed));
        QVERIFY(StandInBus::announce(from, false, directed));
        QCOMPARE(sleeping.size(), fromOwner ? 1 : 0);
        QCOMPARE(woke.size(), fromOwner ? 1 : 0);
        if (fromOwner) {
            QVERIFY(woke.first().first().toLongLong() >= 0);
        }
    }

    // One suspend, one wake, whether logind or the clocks tell of it first.
    void oneWakePerSuspend_data()
    {
        QTest::addColumn<bool>("clocksFirst");
        QTest::newRow("logind first") << false;
        QTest::newRow("clocks first") << true;
    }
    void oneWakePerSuspend()
    {
        QFETCH(bool, clocksFirst);
        if (!m_busUp) {
            QM_SKIP_UNLESS_REQUIRED("no dbus-daemon to stand in for the system bus");
        }
        QVERIFY(logindOwnsName(true));
        FakeClocks clocks;
        SleepWatch watch;
        clocks.attach(watch);
        watch.start();
        QTRY_VERIFY(watch.usesLogind());
        QSignalSpy sleeping(&watch, &SleepWatch::aboutToSleep);
        QSignalSpy woke(&watch, &SleepWatch::woke);
        QVERIFY(StandInBus::announce(m_bus.logind(), true));
        QCOMPARE(sleeping.size(), 1);
        clocks.boottime += 30000;
        if (clocksFirst) {
            watch.checkClocks();
        }
        QVERIFY(StandInBus::announce(m_bus.logind(), false));
        watch.checkClocks();
        QCOMPARE(woke.size(), 1);
        QCOMPARE(woke.first().first().toLongLong(), 30000);
    }

private:
    // Whether the stand-in logind now owns its name, or not.
    bool logindOwnsName(bool owns)
    {
        QDBusConnection logind = m_bus.logind();
        return owns ? logind.registerService(Login1) : (logind.unregisterService(Login1), true);
    }

    StandInBus m_bus;
    bool m_busUp = false;
};

QM_TEST_MAIN(TestSleepWatch, QCoreApplication)
#include "tst_sleepwatch.moc"
