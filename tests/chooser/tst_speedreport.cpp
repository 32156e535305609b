/*
 * Drives ServerChooser through a full speed check, with a scripted tool copied in as zazi and a
 * local HTTP service standing in for the report receiver. It then inspects what that service
 * recorded and what the logger wrote. runCheck is the shared driver: it hands the chooser two
 * servers, steps a fake clock and returns once the chooser calls back. init restarts the logger
 * before each function, so the log is read afresh each time. One LocalService instance serves
 * every function, so its recorded requests pile up across them.
 */
#include "chooser/ServerChooser.h"
#include "chooser/SpeedReport.h"
#include "diagnostics/QMEnv.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "support/LocalService.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;

// The speed report as the service receives it, after a real (scripted-tool) check.
class TestSpeedReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void bodyOfOneServer();
    void serviceReceivesTheEncodedReport();
    void errorStatusIsAFailure();
    void unreachableServiceIsAFailure();

private:
    // Runs one check of two servers (one copy succeeds at 7.0, one fails) against reportUrl.
    SshServerList runCheck(const QUrl& reportUrl);
    int logCount(const QString& message) const;

    QTemporaryDir m_resources;
    HttpClient m_http;
    // Started once in initTestCase and kept for every function, so requests from earlier functions
    // are still in its lists.
    LocalService m_service{{0, 1, 0, {}}};
};

void TestSpeedReport::initTestCase()
{
    QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/tests/chooser/fake-zazi"),
                        m_resources.filePath(QStringLiteral("zazi"))));
    // The chooser in runCheck is also given the password pw, so the scripted tool and the chooser
    // agree.
    qputenv("FAKE_ZAZI_PASSWORD", "pw");
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
}

void TestSpeedReport::init()
{
    // Restarts the log before each function, so logCount sees only lines written by that function.
    QMLogger::initLogger(QMEnv::getQuillmereDir());
}

SshServerList TestSpeedReport::runCheck(const QUrl& reportUrl)
{
    // The user id holds a space, & and =, so the report must percent-encode it to keep it a single
    // form field.
    ServerChooser chooser(ToolPaths::inDirectory(m_resources.path()), QStringLiteral("u ser&x=1"), QStringLiteral("pw"),
                          QStringLiteral("/f"), &m_http, reportUrl);
    // The wait goes by a clock of the test's, moved on only once both copies have ended: on a busy
    // machine a copy may take longer than any real wait short enough for a test.
    constexpr int TickMs = 20;
    qint64 now = 0;
    chooser.setTickInterval(TickMs);
    chooser.setClock([&now] { return now; });
    int measured = 0;
    connect(&chooser, &ServerChooser::speedMeasured, this, [&measured] { ++measured; });
    const SshServerList servers{std::make_shared<SshServer>(QStringLiteral("ok-0"), QStringLiteral("7")),
                                std::make_shared<SshServer>(QStringLiteral("a&b=c d"), QStringLiteral("22"))};
    // A prior speed that must not survive: the report carries 0.0 for this server, not 512.5.
    servers.at(1)->setSpeed(512.5); // its copy fails: reported as 0.0
    bool done = false;
    chooser.checkNetworkSpeed(servers, [&done](const SshServerList&) { done = true; });
    // QVERIFY and the QTRY macros return from their function on failure, which a function
    // returning SshServerList cannot do; the void lambda takes that return, the failure stays
    // recorded, and the servers come back anyway.
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(measured, 2, 30000);
        QVERIFY(!done);
        // Eleven and a half ticks, 230 ms, are set only after both measurements arrived and while
        // the callback has not yet run; the test expects that moving the clock this far ends the
        // wait.
        now = 11 * TickMs + TickMs / 2;
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }();
    return servers;
}

int TestSpeedReport::logCount(const QString& message) const
{
    QFile file(QMLogger::logFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Counts only lines logged from uploadResult with exactly this quoted message; the -1 returned
    // when the log cannot be opened fails every expected count.
    return int(
        QString::fromUtf8(file.readAll()).count(QStringLiteral(":uploadResult \"") + message + QLatin1Char('"')));
}

void TestSpeedReport::bodyOfOneServer()
{
    const auto server = std::make_shared<SshServer>(QStringLiteral("h"), QStringLiteral("22"));
    server->setSpeed(512.0);
    // A whole speed keeps its .0, so 512 goes out as 512.0; with no servers the body is the id
    // alone, with no trailing &.
    QCOMPARE(SpeedReport::body(QStringLiteral("u"), {server}),
             QByteArray("qmid=u&servers[0][ip]=h&servers[0][port]=22&servers[0][speed]=512.0"));
    QCOMPARE(SpeedReport::body(QStringLiteral("u"), {}), QByteArray("qmid=u"));
}

void TestSpeedReport::serviceReceivesTheEncodedReport()
{
    // Requests from earlier functions stay in the service, so this check's report is the one past
    // that count.
    const int before = int(m_service.requests(QStringLiteral("/server")).size());
    runCheck(QUrl(m_service.httpBase() + QStringLiteral("/server")));
    const QList<QJsonObject> reports = m_service.waitForRequests(QStringLiteral("/server"), before + 1);
    QCOMPARE(reports.size(), before + 1);
    const QJsonObject report = reports.last();

    QCOMPARE(report.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    // Values are percent-encoded (space as %20, & as %26, = as %3D), while the bracketed keys go
    // out as written.
    QCOMPARE(report.value(QStringLiteral("body")).toString(),
             QStringLiteral("qmid=u%20ser%26x%3D1&servers[0][ip]=ok-0&servers[0][port]=7&servers[0][speed]=7.0"
                            "&servers[1][ip]=a%26b%3Dc%20d&servers[1][port]=22&servers[1][speed]=0.0"));
    const QJsonObject form = report.value(QStringLiteral("form")).toObject();
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("qmid"), QStringLiteral("u ser&x=1")},
        {QStringLiteral("servers[0][ip]"), QStringLiteral("ok-0")},
        {QStringLiteral("servers[0][port]"), QStringLiteral("7")},
        {QStringLiteral("servers[0][speed]"), QStringLiteral("7.0")},
        {QStringLiteral("servers[1][ip]"), QStringLiteral("a&b=c d")},
        {QStringLiteral("servers[1][port]"), QStringLiteral("22")},
        {QStringLiteral("servers[1][speed]"), QStringLiteral("0.0")},
    };
    // Equal size rules out extra fields, and each field must decode to a single value equal to the
    // original, so the encoding round-trips.
    QCOMPARE(form.size(), expected.size());
    for (const auto& [key, value] : expected) {
        QCOMPARE(form.value(key).toArray(), QJsonArray{value});
    }
    QCOMPARE(report.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Content-Type")).toString(),
             QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(logCount(QStringLiteral("uploadResult is inovoked.")), 1);
    QCOMPARE(logCount(QStringLiteral("Result has benn uploaded.")), 1);
}

void TestSpeedReport::errorStatusIsAFailure()
{
    QVERIFY(m_service.setStatus(QStringLiteral("server"), 500));
    runCheck(QUrl(m_service.httpBase() + QStringLiteral("/server")));
    // Restored straight after the check, before any comparison can end the function early and
    // leave 500 in place for later functions.
    QVERIFY(m_service.setStatus(QStringLiteral("server"), 0));
    QCOMPARE(logCount(QStringLiteral("Result has benn uploaded.")), 0);
    QCOMPARE(logCount(QStringLiteral("Can not send the result data to 127.0.0.1.")), 1);
    QCOMPARE(logCount(QStringLiteral("The service answered with HTTP status 500.")), 1);
}

void TestSpeedReport::unreachableServiceIsAFailure()
{
    // The silent-free port of a stopped service: nothing listens there any more.
    LocalService gone{{0, 1, 0, {}}};
    QVERIFY(gone.start());
    const QUrl url(gone.httpBase() + QStringLiteral("/server"));
    gone.stop();
    const SshServerList servers = runCheck(url);
    // The speed measured for ok-0 stays 7.0 even though its report could not be sent.
    QCOMPARE(servers.at(0)->speed(), 7.0); // a failed report changes nothing of the check
    QCOMPARE(logCount(QStringLiteral("Result has benn uploaded.")), 0);
    QCOMPARE(logCount(QStringLiteral("Can not send the result data to 127.0.0.1.")), 1);
    QCOMPARE(logCount(QStringLiteral("Connection refused")), 1);
}

QM_TEST_MAIN(TestSpeedReport, QCoreApplication)
#include "tst_speedreport.moc"
