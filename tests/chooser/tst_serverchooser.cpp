#include "chooser/ServerChooser.h"
#include "diagnostics/QMEnv.h"
#include "model/QMConstants.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace qm;
using qm::test::processGone;

namespace {
const QString Password = QStringLiteral("pa ss&word=1");
const QString RemoteFile = QStringLiteral("/var/quillmere/file");
// One tick of the wait on the test's own clock; the chooser looks at the clock this often.
constexpr int TickMs = 10;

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
    void localWriteFailureAndFlood();
    void missingToolCountsAsEndedCopies();
    void pinnedRelayGetsItsKeyAndNoAnswer();
    void oversizedCopyIsAbandoned();
    void emptyListMeasuresNothing();
    void destroyingTheChooserEndsItsCopies();
    void heldUpLoopDoesNotStretchTheWait();
    void reportThatNeverAnswers();
    void watchdogEndsOnlyItsOwnCheck();
    // These lower this process's open-files limit: last.
    void manyRelaysStartInBatchesWithinTheFileLimit();
    void queuedCopiesEndWithTheirCheck_data();
    void queuedCopiesEndWithTheirCheck();

private:
    std::unique_ptr<ServerChooser> makeChooser(const QString& toolDir = QString());
    void start(ServerChooser& chooser, const SshServerList& servers, Run& run);
    QString log() const;
    int logCount(const QString& function, const QString& message) const;
    QString localFile(const SshServerPtr& s, const char* suffix) const;
    QString readLocal(const SshServerPtr& s, const char* suffix) const;
    // Sets the test clock to `ticks` after the current check began; waits until the chooser saw it:
    // the wait's progress shows that tick (or the wait is over), and the clock was read since.
    void advanceTo(double ticks);
    void release(const SshServerPtr& s) const;
    qint64 toolPid(const SshServerPtr& s) const
    {
        return readLocal(s, ".pid").section(QLatin1Char('\n'), 0, 0).toLongLong();
    }

    QTemporaryDir m_resources;
    QTemporaryDir m_noResources;
    HttpClient m_http;
    QUrl m_reportUrl;
    int m_updates = 0;
    qint64 m_now = 0;     // the test clock, in ms
    qint64 m_checkAt = 0; // the clock when the current check began
    int m_clockReads = 0;
    int m_progress = 0;         // the current check's last waitProgress
    const Run* m_run = nullptr; // the current check's
};

void TestServerChooser::initTestCase()
{
    QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/tests/chooser/fake-zazi"),
                        m_resources.filePath(QStringLiteral("zazi"))));
    qputenv("FAKE_ZAZI_PASSWORD", Password.toUtf8());
    // The report goes to a port nobody listens on: these tests are about the copies.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    m_reportUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/server").arg(closed.serverPort()));
}

void TestServerChooser::init()
{
    QMLogger::initLogger(QMEnv::getQuillmereDir());
    m_updates = 0;
    m_run = nullptr;
}

std::unique_ptr<ServerChooser> TestServerChooser::makeChooser(const QString& toolDir)
{
    auto chooser =
        std::make_unique<ServerChooser>(ToolPaths::inDirectory(toolDir.isEmpty() ? m_resources.path() : toolDir),
                                        QStringLiteral("user"), Password, RemoteFile, &m_http, m_reportUrl);
    connect(chooser.get(), &ServerChooser::speedMeasured, this, [this] { ++m_updates; });
    chooser->setTickInterval(TickMs);
    chooser->setClock([this] {
        ++m_clockReads;
        return m_now;
    });
    return chooser;
}

void TestServerChooser::start(ServerChooser& chooser, const SshServerList& servers, Run& run)
{
    auto progress = std::make_shared<int>(0);
    m_progress = 0;
    m_run = &run;
    connect(&chooser, &ServerChooser::waitProgress, &chooser, [this, progress, &run](int elapsed, int max) {
        QCOMPARE(max, 60);
        *progress = elapsed;
        if (m_run == &run) {
            m_progress = elapsed;
        }
    });
    connect(&chooser, &ServerChooser::speedMeasured, &chooser,
            [&run, progress](const SshServerPtr&) { run.measuredAtTick.append(*progress); });
    m_checkAt = m_now;
    chooser.checkNetworkSpeed(servers, [&run, progress](const SshServerList& list) {
        run.done = true;
        run.endTick = *progress;
        run.returned = list;
        for (const SshServerPtr& s : list) {
            run.speedsAtDone.append(s->speed());
        }
    });
}

void TestServerChooser::advanceTo(double ticks)
{
    m_now = m_checkAt + qint64(ticks * TickMs);
    const int reads = m_clockReads;
    const int shown = qMin(int(ticks), QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
    // Once the wait is over only the watchdog reads the clock, and it looks at both deadlines.
    QTRY_VERIFY_WITH_TIMEOUT(m_clockReads > reads && ((m_run && m_run->done) || m_progress >= shown), 10000);
}

void TestServerChooser::release(const SshServerPtr& s) const
{
    QFile go(localFile(s, ".go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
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
    QList<QPair<SshServer*, double>> progress;
    connect(chooser.get(), &ServerChooser::copyProgress, chooser.get(), [&progress](SshServer* s, double fraction) {
        progress.append({s, fraction});
    });
    Run run;
    start(*chooser, {good, escaping}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 2, 10000);
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);

    QCOMPARE(run.returned, (SshServerList{good, escaping}));
    QCOMPARE(good->speed(), 7.0); // the fake refuses any other password
    QCOMPARE(escaping->speed(), 0.0);
    const QStringList args = readLocal(good, ".args").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args.size(), 7);
    QCOMPARE(args.at(0), QStringLiteral("-noagent"));
    QCOMPARE(args.at(1), QStringLiteral("-P"));
    QCOMPARE(args.at(2), QStringLiteral("7"));
    QCOMPARE(args.at(3), QStringLiteral("-pwfile"));
    QVERIFY2(args.at(4).startsWith(QStringLiteral("/dev/fd/")), qPrintable(args.at(4)));
    QCOMPARE(args.at(5), QStringLiteral("user@ok-0:") + RemoteFile);
    QCOMPARE(args.at(6), localFile(good, ""));
    // The tools' own settings directory, private to this user.
    const QString profile = QMEnv::getToolProfileDir();
    QCOMPARE(readLocal(good, ".puttydir").trimmed(), profile);
    const QFileDevice::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(profile).permissions() & others, QFileDevice::Permissions());
    // Below our own CPU priority, so that many copies leave the GUI thread its share.
    QCOMPARE(readLocal(good, ".nice").trimmed().toInt(), qMin(19, ::getpriority(PRIO_PROCESS, 0) + 10));
    QVERIFY(!QFile::exists(QMEnv::getQuillmereDir() + QStringLiteral("/../escape_22.args")));
    QVERIFY(!QFile::exists(localFile(good, ""))); // measured, then removed
    QCOMPARE(progress, (QList<QPair<SshServer*, double>>{{good.get(), 0.12}, {good.get(), 1.0}}));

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
    QTest::addColumn<int>("endedFirst"); // copies that end (in real time) before the clock reaches endTick
    QTest::addColumn<int>("endTick");
    QTest::addColumn<bool>("finishedLine");

    QTest::addRow("a copy ended before the 11th tick")
        << QStringList{QStringLiteral("fail-0"), QStringLiteral("hang-0")} << 1 << 11 << true;
    // The gate's copy ends when the test releases it, after tick 24.
    QTest::addRow("first copy ends after the 11th tick")
        << QStringList{QStringLiteral("gate-0"), QStringLiteral("hang-0")} << 1 << 25 << true;
    QTest::addRow("no copy ends within 60 ticks") << QStringList{QStringLiteral("hang-0")} << 0 << 60 << false;
}

void TestServerChooser::waitRule()
{
    QFETCH(QStringList, hosts);
    QFETCH(int, endedFirst);
    QFETCH(int, endTick);
    QFETCH(bool, finishedLine);

    auto chooser = makeChooser();
    SshServerList servers;
    for (int i = 0; i < hosts.size(); ++i) {
        servers.append(std::make_shared<SshServer>(hosts.at(i), QString::number(100 + i)));
    }
    for (const SshServerPtr& s : servers) {
        QFile::remove(localFile(s, ".go"));
    }
    Run run;
    start(*chooser, servers, run);
    advanceTo(endTick - 0.5);
    QVERIFY(!run.done);
    QCOMPARE(m_progress, endTick - 1);
    if (hosts.first().startsWith(QStringLiteral("gate"))) {
        QCOMPARE(run.measuredAtTick.size(), 0);
        release(servers.first());
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), endedFirst, 10000);
    advanceTo(endTick + 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
    QCOMPARE(run.endTick, endTick);
    QCOMPARE(logCount(QStringLiteral("checkNetworkSpeed"), QStringLiteral("Download is finished")),
             finishedLine ? 1 : 0);
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("uploadResult is inovoked.")), 1);
    for (int i = 0; i < servers.size(); ++i) {
        if (hosts.at(i).startsWith(QStringLiteral("gate"))) {
            QCOMPARE(servers.at(i)->speed(), 100.0 + i);
        }
    }
    chooser->termiante();
    QTRY_COMPARE(chooser->runningCopies(), 0);
}

void TestServerChooser::laterCheckWaitsForItsOwnCopies()
{
    auto chooser = makeChooser();
    Run first;
    start(*chooser, {server("ok-0.1", "5")}, first);
    QTRY_COMPARE_WITH_TIMEOUT(first.measuredAtTick.size(), 1, 10000);
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(first.done, 5000);
    QCOMPARE(first.endTick, 11);

    // The earlier check's ended copy must not end this wait: nothing of this check ends within 60 ticks.
    const SshServerPtr slow = server("hang-0", "6");
    slow->setSpeed(42.0);
    Run run;
    start(*chooser, {slow}, run);
    advanceTo(59.5);
    QVERIFY(!run.done);
    advanceTo(60.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
    QCOMPARE(run.endTick, 60);
    QCOMPARE(run.speedsAtDone, QList<double>{42.0}); // the report carries the earlier speed
    QCOMPARE(logCount(QStringLiteral("checkNetworkSpeed"), QStringLiteral("Download is finished")), 1);

    // The watchdog ends the copy SERVER_CHOOSER_TIMEOUT ticks after the check began, not before.
    const QString watchdog = QStringLiteral("terminateTask is invoked after 90sec.");
    advanceTo(119.5);
    QCOMPARE(chooser->runningCopies(), 1);
    QCOMPARE(logCount(QStringLiteral("terminateTasks"), watchdog), 0);
    advanceTo(120.5);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 1, 15000);
    QCOMPARE(slow->speed(), 0.0);
    QCOMPARE(chooser->runningCopies(), 0);
    // Its line is followed at once by termiante's own.
    const QStringList lines = log().split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QRegularExpression(
        QStringLiteral(".*:terminateTasks \"") + QRegularExpression::escape(watchdog) + QStringLiteral("\"$")));
    QVERIFY(at > 0);
    QVERIFY2(lines.value(at + 1).endsWith(QStringLiteral(":termiante() \"ServerChooser termiante is invoked.\"")),
             qPrintable(lines.value(at + 1)));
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
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 1, 5000);
    advanceTo(3.5);
    QCOMPARE(ticks, 3);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 3, 5000);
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
    advanceTo(11.5);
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
    changed->setSpeed(50.0);
    Run run;
    start(*chooser, {fresh, changed, burst}, run);
    // The changed key's copy would sit at its prompt for 30 s; it is abandoned at once.
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 3, 10000);
    QCOMPARE(fresh->speed(), 3.0);
    QCOMPARE(readLocal(fresh, ".answer"), QStringLiteral("y"));
    QVERIFY(!fresh->hostKeyChanged());
    QCOMPARE(changed->speed(), 0.0);
    QVERIFY(changed->hostKeyChanged());
    QCOMPARE(readLocal(changed, ".answer"), QString());
    QCOMPARE(burst->speed(), 6.0); // one burst of output is read whole
    QCOMPARE(logCount(QStringLiteral("dataReady"), QStringLiteral("The program enters Y")), 1);
    QCOMPARE(
        logCount(QStringLiteral("dataReady"), QStringLiteral("The host key of changed-0 (4) has changed; its copy "
                                                             "is abandoned and the relay is left out of the choice.")),
        1);
    for (const QString& pid : readLocal(changed, ".pid").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QTRY_VERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
    }
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

// A copy that can not be written is logged as a local fault; a flooding tool's output is logged
// only up to its budget.
void TestServerChooser::localWriteFailureAndFlood()
{
    auto chooser = makeChooser();
    const SshServerPtr full = server("full-0", "8");
    const SshServerPtr flood = server("flood-0", "9");
    const qint64 logBefore = QFileInfo(QMLogger::logFilePath()).size();
    Run run;
    start(*chooser, {full, flood}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 2, 20000);
    QCOMPARE(full->speed(), 0.0);
    QCOMPARE(flood->speed(), 9.0);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"),
                      QStringLiteral("The copy from full-0 (8) can not be written to ") + localFile(full, "") +
                          QStringLiteral(": the disk is full or the directory is not writable.")),
             1);
    // 3 MB of output: the log takes the budget (256 KiB) and a few lines, and says what it left out.
    const qint64 grown = QFileInfo(QMLogger::logFilePath()).size() - logBefore;
    QVERIFY2(grown < 300 * 1024, qPrintable(QString::number(grown)));
    QVERIFY(log().contains(QStringLiteral(" bytes) of this tool's output were left out of the log.\"")));
    QVERIFY(log().contains(QStringLiteral("=== flood-0 (9)  SPEED: 9.0 ===")));
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

// A pinned relay is copied from with -hostkey only; a malformed pin keeps the relay out entirely.
void TestServerChooser::pinnedRelayGetsItsKeyAndNoAnswer()
{
    const QString pin = QStringLiteral("SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ");
    ToolPaths tools = ToolPaths::inDirectory(m_resources.path());
    tools.hostKeys.insert(QStringLiteral("prompt-0"), pin);
    tools.hostKeys.insert(QStringLiteral("ok-0"), QStringLiteral("ssh-ed25519 -oProxyCommand=x"));
    ServerChooser chooser(tools, QStringLiteral("user"), Password, RemoteFile, &m_http, m_reportUrl);
    chooser.setTickInterval(TickMs);
    chooser.setClock([this] {
        ++m_clockReads;
        return m_now;
    });
    const SshServerPtr pinned = server("prompt-0", "3");
    const SshServerPtr badPin = server("ok-0", "5");
    badPin->setSpeed(40.0);
    QFile::remove(localFile(badPin, ".args")); // an earlier test's copy
    Run run;
    start(chooser, {pinned, badPin}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 2, 10000);
    const QStringList args = readLocal(pinned, ".args").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args.mid(0, 3), (QStringList{QStringLiteral("-noagent"), QStringLiteral("-hostkey"), pin}));
    // The fake asks anyway; the question of a pinned relay is never answered.
    QCOMPARE(readLocal(pinned, ".answer"), QString());
    QCOMPARE(pinned->speed(), 0.0);
    QVERIFY(!QFile::exists(localFile(badPin, ".args")));
    QCOMPARE(badPin->speed(), 0.0);
    QVERIFY(
        log().contains(QStringLiteral("The pinned host key of ok-0 (5) is not a fingerprint; no copy from there.")));
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

// A relay cannot fill the disk: past the cap the copy is stopped and its file removed.
void TestServerChooser::oversizedCopyIsAbandoned()
{
    auto chooser = makeChooser();
    const SshServerPtr huge = server("huge-0", "11");
    Run run;
    start(*chooser, {huge}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 1, 20000);
    QCOMPARE(huge->speed(), 0.0);
    QVERIFY(
        log().contains(QStringLiteral("The copy from huge-0 (11) passed 64 MiB; it is abandoned and counts as 0.0.")));
    QVERIFY(!QFile::exists(localFile(huge, "")));
    for (const QString& pid : readLocal(huge, ".pid").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QTRY_VERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
    }
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

void TestServerChooser::missingToolCountsAsEndedCopies()
{
    auto chooser = makeChooser(m_noResources.path());
    const SshServerList servers{server("ok-0", "5"), server("ok-0", "6")};
    servers.at(0)->setSpeed(12.0);
    Run run;
    start(*chooser, servers, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 2, 5000);
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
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
        QTRY_COMPARE(readLocal(s, ".pid").count(QLatin1Char('\n')), 2); // the tool and its first sleep
    }
    chooser.reset();
    for (const SshServerPtr& s : servers) {
        for (const QString& pid : readLocal(s, ".pid").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QTRY_VERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
        }
    }
    QVERIFY(!run.done);
}

// The wait and the watchdog go by the clock, not by the number of timer events: when the event loop
// was held up past their time, they act within a few turns once it runs again, even while a copy
// keeps the loop busy with output.
void TestServerChooser::heldUpLoopDoesNotStretchTheWait()
{
    constexpr int SlowTickMs = 50;
    constexpr int TurnLimit = 50;
    auto chooser = makeChooser();
    chooser->setClock({}); // the steady clock: the loop is really held up below
    chooser->setTickInterval(SlowTickMs);
    int lastTick = 0;
    connect(chooser.get(), &ServerChooser::waitProgress, chooser.get(),
            [&lastTick](int elapsed, int) { lastTick = elapsed; });
    bool flowing = false;
    connect(chooser.get(), &ServerChooser::copyProgress, chooser.get(), [&flowing] { flowing = true; });
    Run run;
    start(*chooser, {server("chatty-0", "5")}, run);
    QTRY_VERIFY_WITH_TIMEOUT(flowing, 10000);

    // One handler of the running loop holds it up for `holdMs`, as slow work on the GUI thread does;
    // then the loop turns until `reached` or the limit.
    auto turnsAfterHoldUp = [](int holdMs, const std::function<bool()>& reached) {
        QEventLoop loop;
        bool held = false;
        int turns = 0;
        QTimer holdUp;
        holdUp.setSingleShot(true);
        holdUp.callOnTimeout([&] {
            QThread::msleep(holdMs);
            held = true;
        });
        holdUp.start(1);
        const QMetaObject::Connection each =
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &loop, [&] {
                if (held && (reached() || ++turns >= TurnLimit)) {
                    loop.quit();
                }
            });
        loop.exec();
        disconnect(each);
        return turns;
    };
    int turns = turnsAfterHoldUp(QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME * SlowTickMs + 100,
                                 [&] { return lastTick == QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME; });
    QVERIFY2(turns < TurnLimit, qPrintable(QStringLiteral("the wait is at tick %1").arg(lastTick)));
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("uploadResult is inovoked.")), 1);
    QCOMPARE(logCount(QStringLiteral("checkNetworkSpeed"), QStringLiteral("Download is finished")), 0);

    const QString watchdogLine = QStringLiteral("terminateTask is invoked after 90sec.");
    turns = turnsAfterHoldUp(int(QMConstants::SERVER_CHOOSER_TIMEOUT * SlowTickMs) -
                                 QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME * SlowTickMs,
                             [&] { return logCount(QStringLiteral("terminateTasks"), watchdogLine) > 0; });
    QVERIFY2(turns < TurnLimit, "the watchdog was held back");
    QTRY_COMPARE(chooser->runningCopies(), 0);
    QTRY_VERIFY(run.done);
    QCOMPARE(logCount(QStringLiteral("terminateTasks"), watchdogLine), 1);
    QCOMPARE(lastTick, QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
    QCOMPARE(run.returned.first()->speed(), 0.0);
}

// The service takes the report's connection and never answers: the check still ends, by the
// client's own time-out, and says so.
void TestServerChooser::reportThatNeverAnswers()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int accepted = 0;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (silent.hasPendingConnections()) {
            silent.nextPendingConnection()->setParent(&silent); // held open, never answered
            ++accepted;
        }
    });
    HttpClient http;
    http.setTimeouts(300, 1000);
    ServerChooser chooser(ToolPaths::inDirectory(m_resources.path()), QStringLiteral("user"), Password, RemoteFile,
                          &http, QUrl(QStringLiteral("http://127.0.0.1:%1/server").arg(silent.serverPort())));
    chooser.setTickInterval(TickMs);
    chooser.setClock([this] {
        ++m_clockReads;
        return m_now;
    });
    Run run;
    start(chooser, {server("fail-0", "5")}, run);
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 1, 10000);
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
    QCOMPARE(accepted, 1);
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("Can not send the result data to 127.0.0.1.")), 1);
    QCOMPARE(logCount(QStringLiteral("uploadResult"), QStringLiteral("Result has benn uploaded.")), 0);
}

// Two checks overlap: the first one's copy ignores the terminate request. The first check's
// watchdog ends its own copy only, and that copy's late end keeps the speed the second one measured.
void TestServerChooser::watchdogEndsOnlyItsOwnCheck()
{
    auto chooser = makeChooser();
    const SshServerPtr shared = server("deafonce-0", "21");
    const SshServerPtr other = server("hang-0", "22");
    QFile::remove(localFile(shared, ".ran"));
    QList<SshServer*> ended;
    connect(chooser.get(), &ServerChooser::speedMeasured, this,
            [&ended](const SshServerPtr& s) { ended.append(s.get()); });
    Run first;
    start(*chooser, {shared}, first);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(localFile(shared, ".ran")), 10000);
    const qint64 deafPid = toolPid(shared);
    advanceTo(60.5);
    QTRY_VERIFY_WITH_TIMEOUT(first.done, 5000);
    QCOMPARE(first.endTick, 60);
    QVERIFY(ended.isEmpty());

    // Just before the first check's watchdog, a second check: its start asks the first copy to end,
    // in vain; then the watchdog fires while the second check's copies run.
    m_now = m_checkAt + 1199 * TickMs / 10;
    Run second;
    start(*chooser, {shared, other}, second);
    const QString watchdog = QStringLiteral("terminateTask is invoked after 90sec.");
    advanceTo(0.6);
    QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("terminateTasks"), watchdog), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!readLocal(other, ".pid").isEmpty(), 10000);
    const qint64 otherPid = toolPid(other);
    QTRY_COMPARE_WITH_TIMEOUT(ended, QList<SshServer*>{shared.get()}, 10000);
    QCOMPARE(shared->speed(), 21.0);
    // The ignored request is followed by a kill after its grace.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(deafPid), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 5000);
    QCOMPARE(ended.last(), shared.get());
    QCOMPARE(shared->speed(), 21.0);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"),
                      QStringLiteral("A later check has measured deafonce-0 (21) already; this copy's speed is not "
                                     "kept.")),
             1);
    // The second check's copy runs on.
    QVERIFY(!processGone(otherPid));
    QCOMPARE(chooser->runningCopies(), 1);
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(second.done, 5000);
    QCOMPARE(second.endTick, 11);
    chooser->termiante();
    QTRY_COMPARE(chooser->runningCopies(), 0);
    QTRY_VERIFY(processGone(otherPid));
}

// Copies start a batch per event-loop turn (shorter when starting is slow), and never more at once
// than the open-files limit allows.
void TestServerChooser::manyRelaysStartInBatchesWithinTheFileLimit()
{
    rlimit low{256, 256};
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    auto chooser = makeChooser();
    SshServerList servers;
    for (int i = 0; i < 100; ++i) {
        servers.append(server("ok-0.2", QByteArray::number(1000 + i).constData()));
    }
    int peak = 0;
    QTimer sampler;
    sampler.callOnTimeout([&] { peak = qMax(peak, chooser->runningCopies()); });
    sampler.start(5);
    Run run;
    start(*chooser, servers, run);
    // At least one now, the rest in later turns.
    QVERIFY2(chooser->runningCopies() >= 1 && chooser->runningCopies() <= ServerChooser::StartBatch,
             qPrintable(QString::number(chooser->runningCopies())));
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), 100, 60000);
    QVERIFY2(peak <= (256 - 128) / 4, qPrintable(QString::number(peak)));
    for (const SshServerPtr& s : servers) {
        QCOMPARE(s->speed(), s->port().toDouble());
    }
    advanceTo(11.5);
    QTRY_VERIFY_WITH_TIMEOUT(run.done, 5000);
}

// With the open-files limit lowered, copies wait for a slot; a stop or the watchdog ends those too,
// as copies that never started.
void TestServerChooser::queuedCopiesEndWithTheirCheck_data()
{
    QTest::addColumn<bool>("byWatchdog");
    QTest::addColumn<int>("firstPort");
    QTest::addRow("stopped") << false << 3000;
    QTest::addRow("watchdog") << true << 3100;
}

void TestServerChooser::queuedCopiesEndWithTheirCheck()
{
    QFETCH(bool, byWatchdog);
    QFETCH(int, firstPort);
    rlimit low{256, 256};
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    constexpr int Slots = (256 - 128) / 4;
    constexpr int Count = Slots + 8;
    auto chooser = makeChooser();
    SshServerList servers;
    for (int i = 0; i < Count; ++i) {
        servers.append(server("hang-0", QByteArray::number(firstPort + i).constData()));
        servers.last()->setSpeed(1.0);
    }
    Run run;
    start(*chooser, servers, run);
    QTRY_COMPARE_WITH_TIMEOUT(chooser->runningCopies(), Slots, 30000);
    for (const SshServerPtr& s : servers) {
        QTRY_VERIFY_WITH_TIMEOUT(servers.indexOf(s) >= Slots || !readLocal(s, ".pid").isEmpty(), 10000);
    }
    if (byWatchdog) {
        advanceTo(120.5);
        QTRY_COMPARE_WITH_TIMEOUT(
            logCount(QStringLiteral("terminateTasks"), QStringLiteral("terminateTask is invoked after 90sec.")), 1,
            5000);
    } else {
        chooser->termiante();
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.measuredAtTick.size(), Count, 30000);
    QCOMPARE(chooser->runningCopies(), 0);
    QCOMPARE(logCount(QStringLiteral("connect(_:task:)"), QStringLiteral("The copy was stopped before it started.")),
             Count - Slots);
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(servers.at(i)->speed(), 0.0);
        // The waiting ones never ran.
        QCOMPARE(QFile::exists(localFile(servers.at(i), ".pid")), i < Slots);
    }
    for (const SshServerPtr& s : servers.mid(0, Slots)) {
        QTRY_VERIFY(processGone(toolPid(s)));
    }
}

QM_TEST_MAIN(TestServerChooser, QCoreApplication)
#include "tst_serverchooser.moc"
