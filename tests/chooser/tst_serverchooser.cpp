#include "app/AppConstants.h"
#include "chooser/ServerChooser.h"
#include "diagnostics/QMEnv.h"
#include "diagnostics/QMLogger.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace qm;
using qm::test::processGone;

namespace {
const QString Password = QStringLiteral("pa ss&word=1");
const QString RemoteFile = QStringLiteral("/var/quillmere/file");
constexpr int TickMs = 100;

SshServerPtr server(const char* host, const char* port)
{
    return std::make_shared<SshServer>(QString::fromLatin1(host), QString::fromLatin1(port));
}

// What one check did, as its caller sees it.
struct Run {
    bool done = false;
    int endTick = 0;
    QList<double> speedsAtDone;
    SshServerList returned;
    QList<int> measuredAtTick; // the tick in progress when each copy ended
};

} // namespace

// The wait rule, the copies and their ends, driven by a scripted stand-in for the copy tool.
class TestServerChooser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void copiesGetTheirArgumentsAndThePassword();
    void waitRule_data();
    void waitRule();
    void laterCheckWaitsForItsOwnCopies();
    void termianteStopsACheckHalfWay();
    void hostKeyPrompts();
    void missingToolCountsAsEndedCopies();
    void emptyListMeasuresNothing();
    void destroyingTheChooserEndsItsCopies();

private:
    std::unique_ptr<ServerChooser> makeChooser();
    void start(ServerChooser& chooser, const SshServerList& servers, Run& run);
    QString log() const;
    int logCount(const QString& function, const QString& message) const;
    QString localFile(const SshServerPtr& s, const char* suffix) const;
    QString readLocal(const SshServerPtr& s, const char* suffix) const;

    QTemporaryDir m_resources;
    QTemporaryDir m_noResources;
    HttpClient m_http;
    QUrl m_reportUrl;
    int m_updates = 0;
};

void TestServerChooser::initTestCase()
{
    QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/tests/chooser/fake-zazi"),
                        m_resources.filePath(QStringLiteral("zazi"))));
    qputenv("QUILLMERE_RESOURCE_DIR", m_resources.path().toLocal8Bit());
    qputenv("FAKE_ZAZI_PASSWORD", Password.toUtf8());
    // The report goes to a port nobody listens on: these tests are about the copies.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    m_reportUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/server").arg(closed.serverPort()));
    NotificationCenter::defaultCenter().addObserver(this, AppConstants::QM_CHECK_NETWORK_SPEED_UPDATE,
                                                    [this] { ++m_updates; });
}

void TestServerChooser::init()
{
    QMLogger::initLogger(QMEnv::getQuillmereDir());
    m_updates = 0;
}

std::unique_ptr<ServerChooser> TestServerChooser::makeChooser()
{
    auto chooser = std::make_unique<ServerChooser>(QStringLiteral("user"), Password, RemoteFile, &m_http, m_reportUrl);
    chooser->setTickInterval(TickMs);
    return chooser;
}

void TestServerChooser::start(ServerChooser& chooser, const SshServerList& servers, Run& run)
{
    auto progress = std::make_shared<int>(0);
    connect(&chooser, &ServerChooser::waitProgress, &chooser, [progress](int elapsed, int max) {
        QCOMPARE(max, 60);
        *progress = elapsed;
    });
    connect(&chooser, &ServerChooser::speedMeasured, &chooser,
            [&run, progress](const SshServerPtr&) { run.measuredAtTick.append(*progress); });
    chooser.checkNetworkSpeed(servers, [&run, progress](const SshServerList& list) {
        run.done = true;
        run.endTick = *progress;
        run.returned = list;
        for (const SshServerPtr& s : list) {
            run.speedsAtDone.append(s->speed());
        }
    });
}

QString TestServerChooser::log() const
{
    QFile file(QMLogger::logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int TestServerChooser::logCount(const QString& function, const QString& message) const
{
    return int(log().count(QLatin1Char(':') + function + QStringLiteral(" \"") + message + QLatin1Char('"')));
}

QString TestServerChooser::localFile(const SshServerPtr& s, const char* suffix) const
{
    return QMEnv::getQuillmereDir() + QStringLiteral("/file_") + s->host() + QLatin1Char('_') + s->port() +
           QString::fromLatin1(suffix);
}

QString TestServerChooser::readLocal(const SshServerPtr& s, const char* suffix) const
{
    QFile file(localFile(s, suffix));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestServerChooser::copiesGetTheirArgumentsAndThePassword()
{
    auto chooser = makeChooser();
    const SshServerPtr good = server("ok-0", "7");
    const SshServerPtr escaping = server("../escape", "22");
    escaping->setSpeed(99.0);
    Run run;
    start(*chooser, {good, escaping}, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);

    QCOMPARE(run.returned, (SshServerList{good, escaping}));
    QCOMPARE(good->speed(), 7.0); // the fake refuses any other password
    QCOMPARE(escaping->speed(), 0.0);
    const QStringList args = readLocal(good, ".args").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args.size(), 6);
    QCOMPARE(args.at(0), QStringLiteral("-P"));
    QCOMPARE(args.at(1), QStringLiteral("7"));
    QCOMPARE(args.at(2), QStringLiteral("-pwfile"));
    QVERIFY2(args.at(3).startsWith(QStringLiteral("/dev/fd/")), qPrintable(args.at(3)));
    QCOMPARE(args.at(4), QStringLiteral("user@ok-0:") + RemoteFile);
    QCOMPARE(args.at(5), localFile(good, ""));
    QVERIFY(!QFile::exists(QMEnv::getQuillmereDir() + QStringLiteral("/../escape_22.args")));

    QCOMPARE(m_updates, 2);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"), QStringLiteral("=== ok-0 (7)  SPEED: 7.0 ===")), 1);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"), QStringLiteral("=== ../escape (22)  SPEED: 0.0 ===")), 1);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"),
                      QStringLiteral("file_ok-0_7 | 8192 kB | 7.0 kB/s | ETA: 00:00:00 | 100%\n")),
             1);
    QVERIFY(!log().contains(Password));
}

void TestServerChooser::waitRule_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<int>("endTick"); // 0: the tick after the first copy ended
    QTest::addColumn<bool>("finishedLine");

    QTest::addRow("a copy ended before the 11th tick")
        << QStringList{QStringLiteral("fail-0.2"), QStringLiteral("ok-4")} << 11 << true;
    QTest::addRow("first copy ends after the 11th tick")
        << QStringList{QStringLiteral("ok-2"), QStringLiteral("hang-0")} << 0 << true;
}

void TestServerChooser::waitRule()
{
    QFETCH(QStringList, hosts);
    QFETCH(int, endTick);
    QFETCH(bool, finishedLine);

    auto chooser = makeChooser();
    SshServerList servers;
    for (int i = 0; i < hosts.size(); ++i) {
        servers.append(std::make_shared<SshServer>(hosts.at(i), QString::number(100 + i)));
    }
    Run run;
    start(*chooser, servers, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 15000);
    QVERIFY(!run.measuredAtTick.isEmpty());
    QCOMPARE(run.endTick, endTick ? endTick : run.measuredAtTick.first() + 1);
    QCOMPARE(logCount(QStringLiteral("checkNetworkSpeed"), QStringLiteral("Download is finished")),
             finishedLine ? 1 : 0);
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("uploadResult is inovoked.")), 1);

    // Copies still running after the wait go on and still set their speeds.
    for (int i = 0; i < servers.size(); ++i) {
        if (hosts.at(i).startsWith(QStringLiteral("ok"))) {
            QTRY_COMPARE_WITH_TIMEOUT(servers.at(i)->speed(), 100.0 + i, 10000);
        }
    }
}

void TestServerChooser::laterCheckWaitsForItsOwnCopies()
{
    auto chooser = makeChooser();
    Run first;
    start(*chooser, {server("ok-0.1", "5")}, first);
    QTRY_VERIFY_WITH_TIMEOUT(first.done, 10000);
    QCOMPARE(first.endTick, 11);

    // The earlier check's ended copy must not end this wait: nothing of this check ends within 60 ticks.
    const SshServerPtr slow = server("hang-0", "6");
    slow->setSpeed(42.0);
    Run run;
    start(*chooser, {slow}, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 15000);
    QCOMPARE(run.endTick, 60);
    QCOMPARE(run.speedsAtDone, QList<double>{42.0}); // the report carries the earlier speed
    QCOMPARE(logCount(QStringLiteral("checkNetworkSpeed"), QStringLiteral("Download is finished")), 1);

    // The watchdog ends the copy 120 ticks after the check began.
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 1, 15000);
    QCOMPARE(logCount(QStringLiteral("terminateTasks"), QStringLiteral("terminateTask is invoked after 90sec.")), 1);
    QCOMPARE(slow->speed(), 0.0);
    QCOMPARE(chooser->runningCopies(), 0);
}

void TestServerChooser::termianteStopsACheckHalfWay()
{
    auto chooser = makeChooser();
    const SshServerList servers{server("ok-0", "5"), server("hang-0", "6"), server("hang-0", "7")};
    int ticks = 0;
    connect(chooser.get(), &ServerChooser::waitProgress, chooser.get(), [&](int elapsed, int) {
        ticks = elapsed;
        if (elapsed == 3) {
            chooser->termiante();
        }
    });
    Run run;
    start(*chooser, servers, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 3, 5000);
    QVERIFY(ticks <= 5);
    QCOMPARE(logCount(QStringLiteral("termiante()"), QStringLiteral("ServerChooser termiante is invoked.")), 2);
    QCOMPARE(servers.at(0)->speed(), 5.0); // ended before the stop: keeps its speed
    QCOMPARE(servers.at(1)->speed(), 0.0);
    QCOMPARE(chooser->runningCopies(), 0);
    for (const SshServerPtr& s : servers.mid(1)) {
        for (const QString& pid : readLocal(s, ".pid").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QTRY_VERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
        }
    }
    // The check itself goes on by its rule.
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
    QCOMPARE(run.endTick, 11);
    QCOMPARE(m_updates, 3);
}

void TestServerChooser::hostKeyPrompts()
{
    auto chooser = makeChooser();
    const SshServerPtr fresh = server("prompt-0", "3");
    const SshServerPtr changed = server("changed-0", "4");
    const SshServerPtr burst = server("burst-0", "6");
    Run run;
    start(*chooser, {fresh, changed, burst}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 3, 10000);
    QCOMPARE(fresh->speed(), 3.0);
    QCOMPARE(readLocal(fresh, ".answer"), QStringLiteral("y"));
    QCOMPARE(changed->speed(), 0.0);
    QCOMPARE(readLocal(changed, ".answer"), QString());
    QCOMPARE(burst->speed(), 6.0); // one burst of output is read whole
    QCOMPARE(logCount(QStringLiteral("dataReady"), QStringLiteral("The program enters Y")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

void TestServerChooser::missingToolCountsAsEndedCopies()
{
    qputenv("QUILLMERE_RESOURCE_DIR", m_noResources.path().toLocal8Bit());
    auto chooser = makeChooser();
    const SshServerList servers{server("ok-0", "5"), server("ok-0", "6")};
    servers.at(0)->setSpeed(12.0);
    Run run;
    start(*chooser, servers, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
    qputenv("QUILLMERE_RESOURCE_DIR", m_resources.path().toLocal8Bit());
    QCOMPARE(run.endTick, 11);
    QCOMPARE(run.speedsAtDone, (QList<double>{0.0, 0.0}));
    QCOMPARE(m_updates, 2);
    QVERIFY(log().contains(QStringLiteral("The copy tool can not be started: ")));
}

void TestServerChooser::emptyListMeasuresNothing()
{
    auto chooser = makeChooser();
    Run run;
    start(*chooser, {}, run);
    QVERIFY(run.done);
    QCOMPARE(run.endTick, 0);
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("uploadResult is inovoked.")), 0);
    QCOMPARE(m_updates, 0);
}

void TestServerChooser::destroyingTheChooserEndsItsCopies()
{
    auto chooser = makeChooser();
    const SshServerList servers{server("hang-0", "8"), server("hang-0", "9")};
    Run run;
    start(*chooser, servers, run);
    for (const SshServerPtr& s : servers) {
        QTRY_COMPARE(readLocal(s, ".pid").count(QLatin1Char('\n')), 3); // the tool and its two sleeps
    }
    chooser.reset();
    for (const SshServerPtr& s : servers) {
        for (const QString& pid : readLocal(s, ".pid").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QTRY_VERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
        }
    }
    QVERIFY(!run.done);
}

QM_TEST_MAIN(TestServerChooser, QCoreApplication)
#include "tst_serverchooser.moc"
