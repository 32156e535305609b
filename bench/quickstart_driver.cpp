// The quick start on the relay stack, timed: the app as composed for a run (login window, real
// pscp and plink, the local service, a browser stand-in that fetches the start page through its
// proxy), logging in twice in one home: a first login (no saved relay), then a repeat login.
// Usage: quickstart_driver on|off (the deployment's quickStart); prints "TIMING name value" lines.
// Run by bench/quickstart.sh with the relays started and QM_RELAYS_DIR set.
#include "app/AppHarness.h"
#include "support/LocalService.h"
#include "support/ScriptedTools.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace qm;
using namespace qm::test;

namespace {
const QByteArray kDirectory =
    R"(<user remoteFileName="/var/quillmere/file"><name authCode="QUICK-1"/><regions>)"
    R"(<region id="1" name="すべて"/><region id="2" name="香港"/><region id="3" name="東京"/>)"
    R"(</regions><servers>)"
    R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
    R"(<server host="127.0.0.3" port="2022" display="東京サーバー01" regions="1,3"/>)"
    R"(<server host="127.0.0.4" port="2022" display="東京サーバー02" regions="1,3"/>)"
    R"(</servers></user>)";

void figure(const QString& name, double value)
{
    std::printf("TIMING %s %.1f\n", qPrintable(name), value);
    std::fflush(stdout);
}

int fail(const char* why)
{
    std::fprintf(stderr, "quickstart_driver: %s\n", why);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "on";
    QTemporaryDir dir;
    const auto path = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    LocalService service{LocalService::Options{1, 1, 0, {}}};
    if (!service.start() || !service.setDirectory(kDirectory)) {
        return fail("the local service did not start");
    }
    const QString res = path("res");
    if (!installFetchingBrowser(res)) {
        return fail("no browser stand-in");
    }
    for (const char* tool : {"radu", "zazi"}) {
        QFile::copy(QStringLiteral(QM_SOURCE_DIR "/resources/launchers/") + QLatin1String(tool),
                    res + QLatin1Char('/') + QLatin1String(tool));
    }
    qputenv("QM_FAKE_BROWSER_ARGS", path("browser.args").toUtf8());

    for (const QString& which : {QStringLiteral("first"), QStringLiteral("repeat")}) {
        QFile::remove(path("browser.args.page"));
        ServiceEndpoints e = unreachable();
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(service.httpsPort());
        e.reportHost = e.supportHost = e.startPageHost = QStringLiteral("127.0.0.1:%1").arg(service.httpPort());
        e.quickStart = quick;
        Harness h(path("settings.ini"), e, nullptr, ToolPaths::inDirectory(res));
        h.http.setExtraCaCertificates(QSslCertificate::fromPath(service.caFile()));
        if (!h.start()) {
            return fail("no start");
        }
        h.window.show();
        h.chooseRegion(2);
        h.idField()->setText(QStringLiteral("qmrelay"));
        h.passwordField()->setText(QStringLiteral("qm-relay-pass"));
        const qsizetype reports = service.requests(QStringLiteral("/server")).size();
        const qsizetype logStart = logText().size();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(h.loginButton(), Qt::LeftButton);
        // The start page, and the speed test's report (sent when the test ends), each timed when seen.
        qint64 page = -1;
        qint64 report = -1;
        const bool both = QTest::qWaitFor(
            [&] {
                if (page < 0 && readTestFile(path("browser.args.page")).contains("Quillmere start page")) {
                    page = clock.elapsed();
                }
                if (report < 0 && service.requests(QStringLiteral("/server")).size() > reports) {
                    report = clock.elapsed();
                }
                return page >= 0 && report >= 0;
            },
            90000);
        if (!both) {
            return fail(page < 0 ? "no start page" : "no speed report");
        }
        figure(which + QStringLiteral("_login_to_start_page_ms"), double(page));
        figure(which + QStringLiteral("_login_to_speed_report_ms"), double(report));
        for (const SshServerPtr& s : h.session->sshServers()) {
            figure(which + QStringLiteral("_speed_") + s->host(), s->speed());
        }
        figure(which + QStringLiteral("_quick_tunnel"),
               logText().mid(logStart).contains(QStringLiteral("Quick start: connecting to")) ? 1 : 0);
        h.delegate->terminateTasks();
        if (!QTest::qWaitFor([&h] { return h.quits > 0; }, 15000)) {
            return fail("no quit");
        }
    }
    return 0;
}
