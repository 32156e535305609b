// The whole road with the real parts: the login window, the copy tool and the tunnel tool against
// the local relays (sshd + tinyproxy), the local service, and a browser stand-in that opens the
// start page through the proxy it is given.
#include "app/AppHarness.h"
#include "browser/ChromeLauncher.h"
#include "statusbar/StatusItem.h"
#include "support/CommandLineSampler.h"
#include "support/LocalService.h"
#include "support/RelaySession.h"
#include "support/RequiredSkip.h"
#include "support/ScriptedTools.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "tunnel/ConnectionManager.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {
const QByteArray kDirectory =
    R"(<user remoteFileName="/var/quillmere/file"><name authCode="ROAD-42"/><regions>)"
    R"(<region id="1" name="すべて"/><region id="2" name="香港"/><region id="3" name="東京"/>)"
    R"(</regions><servers>)"
    R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
    R"(<server host="127.0.0.3" port="2022" display="東京サーバー01" regions="1,3"/>)"
    R"(<server host="127.0.0.4" port="2022" display="東京サーバー02" regions="1,3"/>)"
    R"(</servers></user>)";

// Timings go to standard output only when bench/road.sh asks for them.
void timing(const char* what, qint64 ms)
{
    // Any value of the variable turns printing on; the flush sends each line at once, so a reading
    // pipe sees it before the test ends.
    if (qEnvironmentVariableIsSet("QM_ROAD_TIMINGS")) {
        std::printf("TIMING %s %lld\n", what, static_cast<long long>(ms));
        std::fflush(stdout);
    }
}
} // namespace

// Qt Test runs the private slots in declaration order, and relayDropsTheSession works on the
// harness and tunnel that loginToStartPage leaves in h, so it cannot run on its own.
class TestRoad : public QObject {
    Q_OBJECT
private:
    // Holds settings.ini, the res tool directory and the files the browser writes.
    QTemporaryDir m_dir;
    LocalService m_service{LocalService::Options{1, 1, 0, {}}};
    // Created in loginToStartPage and kept for the later slots; cleanupTestCase ends its tasks
    // before destroying it.
    std::unique_ptr<Harness> h;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Only requests on "/" whose query carries authCode count as start page loads, so other
    // requests to "/" do not change the count checked after login.
    QList<QJsonObject> startPageRequests() const
    {
        QList<QJsonObject> pages;
        for (const QJsonObject& r : m_service.requests(QStringLiteral("/"))) {
            if (r.value(QStringLiteral("query")).toObject().contains(QStringLiteral("authCode"))) {
                pages << r;
            }
        }
        return pages;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The service must be running before its ports are read in loginToStartPage.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QVERIFY(m_service.setDirectory(kDirectory));
        const QString res = path(QStringLiteral("res"));
        // QFile::copy does not overwrite, so the fresh temporary directory keeps these copies from
        // failing.
        QVERIFY(installFetchingBrowser(res));
        for (const char* tool : {"radu", "zazi"}) {
            QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/resources/launchers/") + QLatin1String(tool),
                                res + QLatin1Char('/') + QLatin1String(tool)));
        }
        // The browser writes its arguments to this path and the page it fetched to the same path
        // with ".page" appended.
        qputenv("QM_FAKE_BROWSER_ARGS", path(QStringLiteral("browser.args")).toUtf8());
    }

    void cleanupTestCase()
    {
        // Runs only when login created the harness; waiting up to 10 s for a quit keeps it from
        // being destroyed while its tools are still stopping.
        if (h) {
            h->delegate->terminateTasks();
            QTRY_VERIFY_WITH_TIMEOUT(h->quits > 0, 10000);
            h.reset();
        }
    }

    void loginToStartPage()
    {
        // Every endpoint starts unreachable; only the directory host (HTTPS) and the report,
        // support and start page hosts (HTTP) are pointed at the local service.
        ServiceEndpoints e = unreachable();
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(m_service.httpsPort());
        e.reportHost = e.supportHost = e.startPageHost = QStringLiteral("127.0.0.1:%1").arg(m_service.httpPort());
        h = std::make_unique<Harness>(path(QStringLiteral("settings.ini")), e, nullptr,
                                      ToolPaths::inDirectory(path(QStringLiteral("res"))));
        // The service's CA is added so the HTTPS directory fetch is accepted.
        h->http.setExtraCaCertificates(QSslCertificate::fromPath(m_service.caFile()));
        QVERIFY(h->start());
        h->window.show();
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand as a
        // user's choice would.
        h->popup()->setCurrentIndex(2);
        Q_EMIT h->popup()->activated(2);
        QTest::keyClicks(h->idField(), QStringLiteral("qmrelay"));
        QTest::keyClicks(h->passwordField(), QStringLiteral("qm-relay-pass"));

        // Every child's command line through the login: neither the password nor the auth code.
        CommandLineSampler sampler({QByteArrayLiteral("qm-relay-pass"), QByteArrayLiteral("ROAD-42")});
        QElapsedTimer clock;
        clock.start();
        // The sampler exists before the click, so children started by the login are sampled.
        QTest::mouseClick(h->loginButton(), Qt::LeftButton);
        // Checked right after the click, before any event loop runs: the button reads as
        // connecting, the password is locked and the measurement view shows.
        QCOMPARE(h->loginButton()->text(), QStringLiteral("接続中 ..."));
        QVERIFY(!h->passwordField()->isEnabled());
        QVERIFY(h->widget<QWidget>("measurementView")->isVisible());

        // The 90 s bound covers measuring all three relays and starting the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 90000);
        timing("login_to_tunnel_ms", clock.elapsed());
        QTRY_VERIFY_WITH_TIMEOUT(
            readTestFile(path(QStringLiteral("browser.args.page"))).contains("Quillmere start page"), 30000);
        timing("login_to_start_page_ms", clock.elapsed());
        // A last sample so processes still alive now are counted too.
        sampler.sampleNow();
        qInfo("command lines: %d samples, %d processes seen", sampler.samples(), sampler.processesSeen());
        QVERIFY2(sampler.hits().isEmpty(), sampler.hits().join('\n').constData());
        // The copies, the tunnel and the browser (with its fetch) were all seen.
        QVERIFY2(sampler.processesSeen() >= 4, qPrintable(QString::number(sampler.processesSeen())));

        // Every relay was measured by the real copy tool; the first of the region's equals is used.
        for (const SshServerPtr& s : h->session->sshServers()) {
            QVERIFY2(s->speed() > 0, qPrintable(s->host()));
        }
        QCOMPARE(h->session->connectionManager()->getCurrentServer()->host(), QStringLiteral("127.0.0.3"));
        const QStringList browserArgs = QString::fromUtf8(readTestFile(path(QStringLiteral("browser.args"))))
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(browserArgs.size(), 3);
        QCOMPARE(browserArgs.at(0), QStringLiteral("--proxy-server=127.0.0.1:%1").arg(h->session->proxyPort()));
        QCOMPARE(browserArgs.at(1), QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp"));
        QVERIFY2(browserArgs.at(2).startsWith(QStringLiteral("file://")), qPrintable(browserArgs.at(2)));
        QVERIFY(!h->window.isVisible());
        // The login window has closed and the status item names the chosen relay.
        QCOMPARE(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("接続中: 東京サーバー01"));

        // The start page came through the tunnel and the relay's proxy, with the four values.
        const QList<QJsonObject> pages = startPageRequests();
        // One start page load, not a retry or a second launch.
        QCOMPARE(pages.size(), 1);
        const QJsonObject query = pages.first().value(QStringLiteral("query")).toObject();
        // Each query value is an array; its first entry is compared.
        QCOMPARE(query.value(QStringLiteral("name")).toArray().first().toString(), QStringLiteral("qmrelay"));
        QCOMPARE(query.value(QStringLiteral("ver")).toArray().first().toString(), QStringLiteral("3.4.1"));
        QCOMPARE(query.value(QStringLiteral("authCode")).toArray().first().toString(), QStringLiteral("ROAD-42"));
        QCOMPARE(query.value(QStringLiteral("os")).toArray().first().toString(), QStringLiteral("mac"));
        // The relay's proxy (127.0.0.3 is the second relay) passed it on.
        // tinyproxy writes its log line after it has answered: read until it is there.
        const QString proxyLog = qEnvironmentVariable("QM_RELAYS_DIR") + QStringLiteral("/relay2/tinyproxy.log");
        // The absolute-form request line the proxy logs, with the parameters in this order.
        const QByteArray request =
            QStringLiteral("GET http://127.0.0.1:%1/?name=qmrelay&ver=3.4.1&authCode=ROAD-42&os=mac")
                .arg(m_service.httpPort())
                .toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(readTestFile(proxyLog).contains(request), 10000);
        QVERIFY(!logText().contains(QStringLiteral("qm-relay-pass")));
    }

    void relayDropsTheSession()
    {
        // Non-root runs skip, unless the skip macro is made to demand the test.
        if (::geteuid() != 0) {
            QM_SKIP_UNLESS_REQUIRED("the relays' sessions can only be ended as root");
        }
        QVERIFY(h);
        // All entries but the first get SIGTERM, so the first is left running.
        const QList<qint64> pids =
            relaySessionPids(h->session->connectionManager()->toolPid(), QStringLiteral("127.0.0.3"));
        QVERIFY2(pids.size() > 1, "no sshd session found for the tunnel");
        QElapsedTimer clock;
        clock.start();
        for (qint64 pid : pids.mid(1)) {
            ::kill(pid_t(pid), SIGTERM);
        }
        // The log line with retry = 1 shows the drop was noticed and one reconnection started.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("\"Reconnect server. retry = 1\"")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 15000);
        const QUrl page(QStringLiteral("http://127.0.0.1:%1/?name=again&authCode=x").arg(m_service.httpPort()));
        QByteArray body;
        // Fetches are repeated until the page comes back through the proxy port, so the forward is
        // timed from the kill.
        QTRY_VERIFY_WITH_TIMEOUT(
            (body = fetchThroughTunnel(page, h->session->proxyPort())).contains("Quillmere start page"), 15000);
        timing("session_drop_to_forward_ms", clock.elapsed());
        // The retry counter is back to zero and the same relay is used again.
        QCOMPARE(h->session->retry(), 0);
        QCOMPARE(h->session->connectionManager()->getCurrentServer()->host(), QStringLiteral("127.0.0.3"));
    }
};

// QApplication, since the harness shows widgets.
QM_TEST_MAIN(TestRoad, QApplication)
#include "tst_road.moc"
