/*
 * Tests ServerInfoClient on its own against local services. requestText must percent-encode the
 * credentials so that the service decodes exactly what was given. load walks the endpoints: host A
 * over HTTPS, a plain-HTTP endpoint that is skipped, then host B. The first answer that parses
 * ends the walk, and the client hands it to a callback that the tests capture in a nested
 * optional: the outer level says the callback has run, the inner one holds the result or nothing.
 * A walk deadline ends endpoints that trickle their data. The directory parse runs in slices that
 * let the event loop run, and oversized answers are refused.
 */
#include "diagnostics/QMEnv.h"
#include "directory/ServerInfoClient.h"
#include "directory/ServerInfoParseTask.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "platform/UnixSignals.h"
#include "support/LocalService.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QUrlQuery>

#include <csignal>

using namespace qm;
using qm::test::logText;

namespace {
// A minimal valid answer: one region with a non-ASCII name, one server, and the auth code that
// walk checks.
const QByteArray kDirectory =
    R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC-1"/>)"
    R"(<regions><region id="1" name="すべて"/></regions>)"
    R"(<servers><server host="127.0.0.2" port="2022" display="R1" regions="1"/></servers></user>)";

// An invalid QVariant in a data row stands for "not given", which becomes nullopt.
std::optional<QString> opt(const QVariant& v)
{
    return v.isValid() ? std::optional(v.toString()) : std::nullopt;
}
} // namespace

class TestServerInfoClient : public QObject {
    Q_OBJECT
    // The walk's services, shared by its rows: host B, which answers, and a first endpoint that
    // fails in each of the rows' ways.
    LocalService m_good{LocalService::Options{1, 0, 0, {}}};
    LocalService m_bad{LocalService::Options{1, 0, 1, {}}};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_good.start(), qPrintable(m_good.errorString()));
        QVERIFY(m_good.setDirectory(kDirectory));
        QVERIFY2(m_bad.start(), qPrintable(m_bad.errorString()));
        // The HTML error page is what the "garbage" row reaches over a TLS connection that
        // succeeds.
        QVERIFY(m_bad.setDirectory("<html><body>503 Service Unavailable</body></html>"));
    }

    void init() { QMLogger::initLogger(QMEnv::getQuillmereDir()); }

    void requestText_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QVariant>("pw");
        QTest::addColumn<QString>("expected");
        const QString tail = QStringLiteral("&ver=3.0.0&os=mac&client=3.4.1");
        // With no credentials, both values are sent as the literal nil.
        QTest::addRow("before login") << QVariant() << QVariant() << "https://h/?name=nil&pw=nil" + tail;
        QTest::addRow("plain") << QVariant(QStringLiteral("u1")) << QVariant(QStringLiteral("pw"))
                               << "https://h/?name=u1&pw=pw" + tail;
        // & and = become %26 and %3D so they cannot split the query, and a space becomes %20
        // rather than +.
        QTest::addRow("separators encoded") << QVariant(QStringLiteral("a&b=c")) << QVariant(QStringLiteral("p&pw=x y"))
                                            << "https://h/?name=a%26b%3Dc&pw=p%26pw%3Dx%20y" + tail;
        // 東 is the three UTF-8 bytes E6 9D B1. + is sent as %2B so it is not decoded as a space,
        // and % is sent as %25.
        QTest::addRow("non-ascii") << QVariant(QStringLiteral("東")) << QVariant(QStringLiteral("+%"))
                                   << "https://h/?name=%E6%9D%B1&pw=%2B%25" + tail;
    }

    void requestText()
    {
        QFETCH(QVariant, id);
        QFETCH(QVariant, pw);
        QFETCH(QString, expected);
        const QString text = ServerInfoClient::requestText(QStringLiteral("https://h"), opt(id), opt(pw));
        QCOMPARE(text, expected);
        // What the service decodes is what we meant.
        const QUrlQuery query(QUrl(text).query());
        QCOMPARE(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
                 opt(id).value_or(QStringLiteral("nil")));
        QCOMPARE(query.queryItemValue(QStringLiteral("pw"), QUrl::FullyDecoded),
                 opt(pw).value_or(QStringLiteral("nil")));
    }

    void walk_data()
    {
        QTest::addColumn<QString>("firstEndpoint");
        QTest::addRow("first refused") << "refused";
        QTest::addRow("first silent") << "silent";
        QTest::addRow("first answers an error page") << "garbage";
        QTest::addRow("first has an untrusted certificate") << "untrusted";
    }

    // The first endpoint fails in some way, the plain-HTTP one is skipped, host B answers.
    void walk()
    {
        QFETCH(QString, firstEndpoint);
        LocalService& good = m_good;
        LocalService& bad = m_bad;
        // m_good is shared by all rows, so only the requests made after this baseline are checked.
        const qsizetype askedBefore = good.requests(QStringLiteral("/")).size();

        ServiceEndpoints e = ServiceEndpoints::defaults();
        e.serverInfoHostB = QStringLiteral("localhost:%1").arg(good.httpsPort());
        // Only host B's CA is trusted at first, so the "untrusted" row fails certificate checks.
        // The "garbage" row also trusts m_bad's CA, so it gets past TLS and receives the HTML
        // page.
        QList<QSslCertificate> trusted = QSslCertificate::fromPath(good.caFile());
        if (firstEndpoint == QLatin1String("refused")) {
            e.serverInfoHostA = QStringLiteral("127.0.0.1:1");
        } else if (firstEndpoint == QLatin1String("silent")) {
            e.serverInfoHostA = QStringLiteral("127.0.0.1:%1").arg(bad.silentPort());
        } else {
            e.serverInfoHostA = QStringLiteral("localhost:%1").arg(bad.httpsPort());
            if (firstEndpoint == QLatin1String("garbage")) {
                trusted += QSslCertificate::fromPath(bad.caFile());
            }
        }
        HttpClient http;
        http.setExtraCaCertificates(trusted);
        // The first limit is the stall limit: with 1000 ms, the silent row logs "timed out after 1
        // s without data".
        http.setTimeouts(1000, 2000);
        ServerInfoClient client(&http, e);
        std::optional<std::optional<ServerInfo>> result;
        client.load(std::nullopt, std::nullopt, [&result](std::optional<ServerInfo> info) { result = info; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(result->has_value());
        QCOMPARE((*result)->authCode, std::optional(QStringLiteral("AC-1")));
        QCOMPARE((*result)->servers.size(), 1);

        const QString log = logText();
        // Host A's failure is logged exactly once, so it is not retried.
        QCOMPARE(log.count(QStringLiteral("Error when accessing https://") + e.serverInfoHostA), 1);
        if (firstEndpoint == QLatin1String("silent")) {
            QVERIFY(log.contains(QStringLiteral("The request timed out after 1 s without data.")));
        }
        // Each failure must be logged with its own cause rather than as an aborted request.
        QVERIFY(!log.contains(QStringLiteral("Operation canceled")));
        QVERIFY(log.contains(QStringLiteral("Skipping http://") + e.serverInfoHostA));
        QVERIFY(log.contains(QStringLiteral("Server info can be loaded from https://") + e.serverInfoHostB));
        // Host B was asked once, with the five values in order.
        const QList<QJsonObject> asked = good.requests(QStringLiteral("/")).mid(askedBefore);
        QCOMPARE(asked.size(), 1);
        // The query carries nil for both credentials, then the fixed version, OS and client
        // values.
        QCOMPARE(asked.first().value(QStringLiteral("raw_query")).toString(),
                 QStringLiteral("name=nil&pw=nil&ver=3.0.0&os=mac&client=3.4.1"));
    }

    // Host A and host B both point at port 1 on the loopback address, and the callback must get an
    // empty result.
    void noEndpointAnswers()
    {
        ServiceEndpoints e = ServiceEndpoints::defaults();
        e.serverInfoHostA = QStringLiteral("127.0.0.1:1");
        e.serverInfoHostB = QStringLiteral("127.0.0.1:1");
        HttpClient http;
        ServerInfoClient client(&http, e);
        std::optional<std::optional<ServerInfo>> result;
        client.load(std::nullopt, std::nullopt, [&result](std::optional<ServerInfo> info) { result = info; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        QVERIFY(!result->has_value());
    }

    // Endpoints that accept and then trickle or say nothing: the walk ends by its deadline with
    // each failure logged as a time-out. A byte that comes well within the stall limit keeps the
    // request alive (a loaded machine may be late by a second), so only the deadline ends it; the
    // deadline 0 stands for the program's own, shared between the two endpoints.
    void walkDeadline_data()
    {
        QTest::addColumn<QString>("trickle");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QString>("expected");
        // The 8000 ms deadline is split between two endpoints, giving 4 s each. A byte arrives
        // every 1000 ms against a 3000 ms stall limit, so only the deadline ends each request.
        QTest::addRow("body a byte a second") << "body" << 1000 << 8000 << 3000 << "no complete answer within 4 s";
        QTest::addRow("headers a byte a second")
            << "headers" << 1000 << 4000 << 1500 << "timed out after 1.5 s without data";
        // 4000 ms gives 2 s per endpoint, and bytes every 300 ms stay well under the 1.5 s stall
        // limit.
        QTest::addRow("body a byte every 0.3 s") << "body" << 300 << 4000 << 1500 << "no complete answer within 2 s";
        // A 60 s stall limit cannot fire here, so the expected 10 s is the per-endpoint share of
        // the client's own deadline.
        QTest::addRow("the program's deadline") << "body" << 1000 << 0 << 60000 << "no complete answer within 10 s";
    }

    void walkDeadline()
    {
        QFETCH(QString, trickle);
        QFETCH(int, intervalMs);
        QFETCH(int, deadlineMs);
        QFETCH(int, stallMs);
        QFETCH(QString, expected);
        // The service is started with two HTTPS ports, one for each host.
        LocalService svc({2, 0, 0, {}});
        QVERIFY2(svc.start(), qPrintable(svc.errorString()));
        QVERIFY(svc.setDirectory(kDirectory));
        QVERIFY(svc.setTrickle(QStringLiteral("directory"), trickle, intervalMs));
        ServiceEndpoints e = ServiceEndpoints::defaults();
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(svc.httpsPort(0));
        e.serverInfoHostB = QStringLiteral("localhost:%1").arg(svc.httpsPort(1));
        HttpClient http;
        http.setExtraCaCertificates(QSslCertificate::fromPath(svc.caFile()));
        // The second limit, 30000 ms, is above each explicit row deadline.
        http.setTimeouts(stallMs, 30000);
        ServerInfoClient client(&http, e);
        if (deadlineMs > 0) {
            client.setWalkDeadline(deadlineMs);
        } else {
            // Reads back the client's own deadline so the wait and timing checks below use it.
            deadlineMs = client.walkDeadline();
        }
        std::optional<std::optional<ServerInfo>> result;
        QElapsedTimer clock;
        clock.start();
        client.load(std::nullopt, std::nullopt, [&result](std::optional<ServerInfo> info) { result = info; });
        // Allows 5 s beyond the deadline before the wait gives up.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), deadlineMs + 5000);
        QVERIFY(!result->has_value());
        const QString log = logText();
        // Both endpoints were asked, each within its share of the deadline.
        QCOMPARE(log.count(QStringLiteral("Error when accessing https://localhost:")), 2);
        QVERIFY2(log.contains(expected), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Operation canceled")));
        // Late by no more than the event loop's turns on a busy machine.
        QVERIFY2(clock.elapsed() < deadlineMs + 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // While a large answer is parsed, the event loop serves a termination signal before the parse
    // ends: the parse runs in slices.
    void signalServedDuringParse()
    {
        // About 4 MiB of server elements makes the parse long enough to need many slices.
        QByteArray body = R"(<user remoteFileName="/f"><regions><region id="1" name="A"/></regions><servers>)";
        while (body.size() < 4 * 1024 * 1024 - 100) {
            body += R"(<server host="relay.example" port="22" display="d" regions="1,1"/>)";
        }
        body += "</servers></user>";
        // The termination signal is delivered as a Qt signal, so it is only seen when the event
        // loop runs.
        UnixSignals signals;
        QStringList order;
        connect(&signals, &UnixSignals::terminationRequested, this, [&order] { order << QStringLiteral("signal"); });
        ServerInfoParseTask task(body, [&order](const ServerInfoParseResult& r) {
            order << (r.usable ? QStringLiteral("parsed") : QStringLiteral("refused"));
        });
        task.start();
        ::raise(SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        QCOMPARE(order, QStringList({QStringLiteral("signal"), QStringLiteral("parsed")}));
        // More than 16 slices shows the parse was split up rather than run at once.
        QVERIFY(task.slices() > 16);
    }

    void oversizedAnswerIsRefused()
    {
        LocalService svc({1, 0, 0, {}});
        QVERIFY(svc.start());
        // At least 6 MiB, above the size the client accepts.
        QByteArray huge = R"(<user remoteFileName="/f"><servers>)";
        while (huge.size() < 6 * 1024 * 1024) {
            huge += R"(<server host="h.example" port="22" display="d" regions="1"/>)";
        }
        QVERIFY(svc.setDirectory(huge + "</servers></user>"));
        ServiceEndpoints e = ServiceEndpoints::defaults();
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(svc.httpsPort());
        // Host B points at port 1 on the loopback address, so the walk ends with no result and the
        // log gives the size as the reason for host A's failure.
        e.serverInfoHostB = QStringLiteral("127.0.0.1:1");
        HttpClient http;
        http.setExtraCaCertificates(QSslCertificate::fromPath(svc.caFile()));
        ServerInfoClient client(&http, e);
        std::optional<std::optional<ServerInfo>> result;
        client.load(std::nullopt, std::nullopt, [&result](std::optional<ServerInfo> info) { result = info; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
        QVERIFY(!result->has_value());
        QVERIFY(logText().contains(QStringLiteral("The answer is too large.")));
    }
};

QM_TEST_MAIN(TestServerInfoClient, QCoreApplication)
#include "tst_serverinfoclient.moc"
