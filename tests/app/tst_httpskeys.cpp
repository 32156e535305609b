// The keys that move the speed report, the log upload and the start page to HTTPS, tried with the
// real tools against the local relays and the local service: each request goes over TLS, and a
// service whose certificate does not verify gets none of them, with a log line that says why.
#include "app/AppHarness.h"
#include "support/LocalService.h"
#include "support/ScriptedTools.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "ui/UiTexts.h"

#include <QApplication>
#include <QSslCertificate>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

namespace {
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="TLS-7"/><regions>)"
                              R"(<region id="1" name="すべて"/></regions><servers>)"
                              R"(<server host="127.0.0.2" port="2022" display="中継01" regions="1"/>)"
                              R"(<server host="127.0.0.3" port="2022" display="中継02" regions="1"/>)"
                              R"(</servers></user>)";

// Opens the start page through the proxy as a browser that trusts the test's CA would; the URL
// reaches curl on its standard input.
const QByteArray kBrowser = "#!/bin/sh\n"
                            "[ \"$1\" = --version ] && { echo 'Chromium 1.0'; exit 0; }\n"
                            "printf '%s\\n' \"$@\" > \"$QM_FAKE_BROWSER_ARGS\"\n"
                            "for a; do last=\"$a\"; done\n"
                            "url=$(sed -n 's/.*location.replace(\"\\(.*\\)\");.*/\\1/p' \"${last#file://}\")\n"
                            "printf '%s\\n' \"$url\" > \"$QM_FAKE_BROWSER_ARGS.url\"\n"
                            "printf 'url = \"%s\"\\n' \"$url\" | curl -s --max-time 20 --cacert \"$QM_TEST_CA\" "
                            "-x \"http://${1#--proxy-server=}\" -K - > \"$QM_FAKE_BROWSER_ARGS.page\"\n"
                            "exec sleep 600\n";

QStringList schemes(const QList<QJsonObject>& requests)
{
    QStringList s;
    for (const QJsonObject& r : requests) {
        s << r.value(QStringLiteral("scheme")).toString();
    }
    return s;
}
} // namespace

class TestHttpsKeys : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    LocalService m_service{LocalService::Options{1, 1, 0, {}}};
    // A CA of its own, which the app does not know.
    LocalService m_stranger{LocalService::Options{1, 0, 0, {}}};
    std::unique_ptr<Harness> h;
    qsizetype m_logFrom = 0;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString logSince() const { return logText().mid(m_logFrom); }

    // Logs in with the three keys on and their hosts at target's HTTPS port, until the tunnel is up.
    void login(const QString& name, const LocalService& target)
    {
        ServiceEndpoints e = unreachable();
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(m_service.httpsPort());
        e.reportHost = e.supportHost = e.startPageHost = QStringLiteral("localhost:%1").arg(target.httpsPort());
        e.speedReportHttps = e.logUploadHttps = e.startPageHttps = true;
        qputenv("QM_FAKE_BROWSER_ARGS", path(name + QStringLiteral(".browser")).toUtf8());
        h = std::make_unique<Harness>(path(name + QStringLiteral(".ini")), e, nullptr,
                                      ToolPaths::inDirectory(path(QStringLiteral("res"))));
        h->http.setExtraCaCertificates(QSslCertificate::fromPath(m_service.caFile()));
        QVERIFY(h->start());
        // Each start may begin a new log file.
        m_logFrom = logText().size();
        h->window.show();
        QTest::keyClicks(h->idField(), QStringLiteral("qmrelay"));
        QTest::keyClicks(h->passwordField(), QStringLiteral("qm-relay-pass"));
        QTest::mouseClick(h->loginButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 90000);
        QTRY_VERIFY_WITH_TIMEOUT(logSince().contains(QStringLiteral("uploadResult is inovoked.")), 30000);
    }

    // Sends the log as the menu item does; true when the user was told it was sent.
    bool sendLog()
    {
        const qsizetype before = h->alerts.shown.size();
        h->delegate->sendLog();
        if (!QTest::qWaitFor([&] { return h->alerts.shown.size() >= before + 2; }, 20000)) {
            return false;
        }
        return h->alerts.shown.last() == UiTexts::sendLogAnswer(true).title;
    }

    void logout()
    {
        if (h) {
            h->delegate->terminateTasks();
            QTRY_VERIFY_WITH_TIMEOUT(h->quits > 0, 15000);
            h.reset();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QVERIFY2(m_stranger.start(), qPrintable(m_stranger.errorString()));
        QVERIFY(m_service.setDirectory(kDirectory));
        const QString res = path(QStringLiteral("res"));
        QVERIFY(QDir().mkpath(res + QStringLiteral("/Chromium.app/Contents/MacOS")));
        QVERIFY(writeTestFile(res + QStringLiteral("/Chromium.app/Contents/MacOS/Chromium"), kBrowser, true));
        for (const char* tool : {"radu", "zazi"}) {
            QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/resources/launchers/") + QLatin1String(tool),
                                res + QLatin1Char('/') + QLatin1String(tool)));
        }
        qputenv("QM_TEST_CA", m_service.caFile().toUtf8());
    }

    void cleanup() { logout(); }

    void everyRequestOverTls()
    {
        login(QStringLiteral("trusted"), m_service);
        const QList<QJsonObject> reports = m_service.waitForRequests(QStringLiteral("/server"), 1, 10000);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().value(QStringLiteral("body")).toString().contains(QStringLiteral("qmid=qmrelay")));

        // The start page: an https URL, fetched through the relay's proxy as a CONNECT.
        const QString browser = path(QStringLiteral("trusted.browser"));
        QTRY_VERIFY_WITH_TIMEOUT(readTestFile(browser + QStringLiteral(".page")).contains("Quillmere start page"),
                                 30000);
        QVERIFY2(
            readTestFile(browser + QStringLiteral(".url"))
                .startsWith(QStringLiteral("https://localhost:%1/?name=qmrelay").arg(m_service.httpsPort()).toUtf8()),
            readTestFile(browser + QStringLiteral(".url")).constData());

        QVERIFY(sendLog());
        const QList<QJsonObject> uploads = m_service.requests(QStringLiteral("/upload"));
        QCOMPARE(uploads.size(), 1);
        QVERIFY(
            uploads.first().value(QStringLiteral("body")).toString().startsWith(QStringLiteral("qmid=qmrelay&log=")));

        // Not one request of the session came in the clear: directory, report, start page, upload.
        const QStringList seen = schemes(m_service.requests());
        QVERIFY2(seen.size() >= 4, qPrintable(seen.join(u' ')));
        QCOMPARE(seen.count(QStringLiteral("https")), seen.size());
    }

    void unverifiedCertificateRefused()
    {
        login(QStringLiteral("stranger"), m_stranger);
        QVERIFY(!sendLog());
        QCOMPARE(h->alerts.texts.last(), UiTexts::sendLogAnswer(false).text);

        // Nothing got through to the service, and the log says where and why.
        QCOMPARE(m_stranger.requests().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logSince().contains(QStringLiteral("Can not send the result data to localhost.")),
                                 10000);
        const QString log = logSince();
        // The speed report's reason; the upload's goes to the terminal with its "Can't open fileHandle" line.
        const QStringList tls = log.split(QLatin1Char('\n')).filter(QStringLiteral("SSL handshake failed"));
        QVERIFY2(!tls.isEmpty(), qPrintable(log));
        qInfo("%s", qPrintable(tls.join(QLatin1Char('\n'))));
        QVERIFY(!log.contains(QStringLiteral("qm-relay-pass")));
    }
};

QM_TEST_MAIN(TestHttpsKeys, QApplication)
#include "tst_httpskeys.moc"
