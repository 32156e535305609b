// The login flow and the supervision of the tunnel, with scripted tools standing in for the copy
// tool, the tunnel tool and the browser, against the local service.
#include "app/AppHarness.h"
#include "app/MeasurementView.h"
#include "browser/ChromeLauncher.h"
#include "browser/StartPageFile.h"
#include "netwatch/ReachabilityProbe.h"
#include "statusbar/StatusItem.h"
#include "support/LocalService.h"
#include "support/ScriptedTools.h"
#include "support/StdoutCapture.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "tunnel/ConnectionManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>

using namespace qm;
using namespace qm::test;

namespace {
// Servers are told apart by port: the scripted copy tool reports the port as the speed.
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC&amp;1"/><regions>)"
                              R"(<region id="1" name="A"/><region id="2" name="B"/><region id="3" name="C"/></regions>)"
                              R"(<servers><server host="ok-0" port="100" display="A-slow" regions="1"/>)"
                              R"(<server host="ok-0" port="300" display="B-fast" regions="2"/>)"
                              R"(<server host="ok-0" port="200" display="A-fast" regions="1"/>)"
                              R"(<server host="ok-0" port="200" display="A-dup" regions="1"/></servers></user>)";

// A name longer than DNS allows (255 octets): the C library's resolver refuses it itself, at once,
// without asking any server, so "host not found" never waits on this machine's resolver.
const QString kNoSuchHost =
    QStringLiteral("n").repeated(60).append(QLatin1Char('.')).repeated(5) + QStringLiteral("quillmere-nowhere.invalid");

const QString kConnected =
    QStringLiteral("listen forward\nout Last login: Sat Dec 12 10:00:00 2026 from 127.0.0.1\\r\\n\n");

class SwitchProbe : public ReachabilityProbe {
public:
    static inline bool reachable = true;
    void probe(Answer answer) override { answer(reachable); }
};

} // namespace

class TestLoginFlow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<LocalService> m_service;
    ServiceEndpoints m_endpoints;
    std::unique_ptr<Harness> h;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    void setTunnelSteps(const QString& steps)
    {
        QVERIFY(writeTestFile(path(QStringLiteral("radu.steps")), steps.toUtf8()));
    }
    QList<QJsonObject> tunnelStarts() const { return jsonLines(path(QStringLiteral("radu.record"))); }
    QString lastTunnelPort() const
    {
        const QStringList args =
            tunnelStarts().value(tunnelStarts().size() - 1).value(QStringLiteral("args")).toVariant().toStringList();
        return args.value(args.indexOf(QStringLiteral("-P")) + 1);
    }
    QStringList browserArguments() const
    {
        QFile f(path(QStringLiteral("browser.args")));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QString text = QString::fromUtf8(f.readAll());
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    SshServerPtr server(const QString& name) const
    {
        for (const SshServerPtr& s : h->session->sshServers()) {
            if (s->name() == name) {
                return s;
            }
        }
        return nullptr;
    }

    // Starts a fresh controller with the directory at `endpoints`; true once the window is usable.
    bool open(const ServiceEndpoints& endpoints, bool trustServiceCa = true)
    {
        h = std::make_unique<Harness>(
            path(QStringLiteral("settings.ini")), endpoints,
            [](AppDelegate::Services& s) {
                s.session.makeProbe = [] { return new SwitchProbe; };
                s.session.retryIntervalMs = 1000;
                s.session.chooserTickMs = 100;
            },
            ToolPaths::inDirectory(path(QStringLiteral("res"))));
        if (trustServiceCa) {
            h->http.setExtraCaCertificates(QSslCertificate::fromPath(m_service->caFile()));
        }
        if (!h->start()) {
            return false;
        }
        h->window.show(); // as main() shows it
        return QTest::qWaitForWindowExposed(&h->window);
    }

    // Logs in as the user does, with region `region`.
    void submit(int region, const QString& id = QStringLiteral(" u1 "))
    {
        h->popup()->setCurrentIndex(region);
        Q_EMIT h->popup()->activated(region);
        h->idField()->setText(id);
        h->passwordField()->clear();
        QTest::keyClicks(h->passwordField(), QStringLiteral("pw"));
        QTest::keyClick(h->passwordField(), Qt::Key_Return);
    }

    // Starts a fresh controller and logs in with region `region`; true once the tunnel is up.
    bool login(int region, const QString& id = QStringLiteral(" u1 "))
    {
        if (!open(m_endpoints)) {
            return false;
        }
        submit(region, id);
        return QTest::qWaitFor([this] { return h->session->connectionState() == ConnectionState::Connected; }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_service = std::make_unique<LocalService>(LocalService::Options{1, 1, 0, {}});
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        QVERIFY(m_service->setDirectory(kDirectory));
        m_endpoints = unreachable();
        m_endpoints.serverInfoHostA = QStringLiteral("localhost:%1").arg(m_service->httpsPort());
        const QString http = QStringLiteral("127.0.0.1:%1").arg(m_service->httpPort());
        m_endpoints.reportHost = m_endpoints.supportHost = m_endpoints.startPageHost = http;

        const QString res = path(QStringLiteral("res"));
        QVERIFY(QDir().mkpath(res + QStringLiteral("/Chromium.app/Contents/MacOS")));
        QVERIFY(
            installScriptedTools(res, path(QStringLiteral("radu.steps")), path(QStringLiteral("radu.record")), "pw"));
        QVERIFY(writeTestFile(res + QStringLiteral("/Chromium.app/Contents/MacOS/Chromium"),
                              // With QM_FAKE_BROWSER_CLOSED set it closes as a real browser does: a second's work on
                              // the terminate request, then a mark that it ended cleanly.
                              "#!/bin/sh\n"
                              "slow=\"${QM_FAKE_BROWSER_CLOSED:-}\"\n"
                              "[ -z \"$slow\" ] || trap 'sleep 1; echo closed > \"$slow\"; exit 0' TERM\n"
                              "printf '%s\\n' \"$@\" > \"$QM_FAKE_BROWSER_ARGS\"\n"
                              "[ -z \"$slow\" ] || while :; do sleep 0.1; done\n"
                              "exec sleep 600\n",
                              true));
        qputenv("QM_FAKE_BROWSER_ARGS", path(QStringLiteral("browser.args")).toUtf8());
    }

    void init()
    {
        SwitchProbe::reachable = true;
        QFile::remove(path(QStringLiteral("radu.record")));
        QFile::remove(path(QStringLiteral("browser.args")));
        setTunnelSteps(kConnected);
    }

    void cleanup()
    {
        if (h) {
            h->delegate->terminateTasks();
            QTRY_VERIFY_WITH_TIMEOUT(h->quits > 0, 10000);
            h.reset();
        }
    }

    void connectsTheFastestRelayOfTheRegion()
    {
        QVERIFY(login(0));
        // Only the selected region counts: B-fast (300) is faster but serves region B.
        QCOMPARE(lastTunnelPort(), QStringLiteral("200"));
        QCOMPARE(h->session->connectionManager()->getCurrentServer()->name(), std::optional(QStringLiteral("A-fast")));
        QCOMPARE(h->session->userId(), std::optional(QStringLiteral("u1")));
        QCOMPARE(h->session->loginRegion(), h->session->regions().at(0)); // the region the pop-up showed
        QCOMPARE(h->session->sshServers().size(), 3);                     // the duplicate was dropped before measuring
        const QJsonObject start = tunnelStarts().constFirst();
        QCOMPARE(start.value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
        QVERIFY(!start.value(QStringLiteral("args")).toVariant().toStringList().contains(QStringLiteral("pw")));

        QTRY_COMPARE_WITH_TIMEOUT(browserArguments().size(), 3, 5000);
        const QStringList browserArgs = browserArguments();
        QCOMPARE(browserArgs.mid(0, 2),
                 QStringList({QStringLiteral("--proxy-server=127.0.0.1:%1").arg(h->session->proxyPort()),
                              QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp")}));
        // The browser starts on a local page that forwards to the start page, query as ever.
        QFile firstPage(QUrl(browserArgs.at(2)).toLocalFile());
        QVERIFY2(firstPage.open(QIODevice::ReadOnly), qPrintable(browserArgs.at(2)));
        QCOMPARE(firstPage.readAll(),
                 StartPageFile::html(QStringLiteral("http://127.0.0.1:%1/?name=u1&ver=3.4.1&authCode=AC%261&os=mac")
                                         .arg(m_service->httpPort())));
        QVERIFY(!h->window.isVisible());
        QVERIFY(h->delegate->statusItem());
        QCOMPARE(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("接続中: A-fast"));

        // The speeds were reported once, for every measured relay.
        const QList<QJsonObject> reports = m_service->waitForRequests(QStringLiteral("/server"), 1);
        QCOMPARE(reports.size(), 1);
        const QJsonObject form = reports.first().value(QStringLiteral("form")).toObject();
        QCOMPARE(form.value(QStringLiteral("qmid")).toArray().first().toString(), QStringLiteral("u1"));
        QCOMPARE(form.value(QStringLiteral("servers[2][speed]")).toArray().first().toString(), QStringLiteral("200.0"));
        QVERIFY(!form.contains(QStringLiteral("servers[3][ip]")));
        QVERIFY(!logText().contains(QStringLiteral("pw\"")));
    }

    void reconnectionRule()
    {
        QVERIFY(login(0));
        setTunnelSteps(QStringLiteral("exit 1\n"));
        h->session->connectionManager()->terminate(); // the tunnel is lost
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Wait for 1.0 sec...")), 10000);
        const QString log = logText();
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(log.count(QStringLiteral("\"Reconnect server. retry = %1\"").arg(n)), 1);
        }
        QCOMPARE(h->session->retry(), 4);
        QCOMPARE(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("未接続"));
        QCOMPARE(h->delegate->statusItem()->connectionState(), ConnectionState::Disconnected);
        // The delayed attempt comes after the interval, and the count goes on.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("status icon is disconnected. reconnect server...")),
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(h->session->retry(), 5, 5000);

        // A completed connection resets the count: the next loss reconnects at once again.
        setTunnelSteps(kConnected);
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 10000);
        QCOMPARE(h->session->retry(), 0);
        QCOMPARE(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("接続中: A-fast"));
        h->session->connectionManager()->terminate();
        QTRY_COMPARE_WITH_TIMEOUT(logText().count(QStringLiteral("\"Reconnect server. retry = 1\"")), 2, 5000);
    }

    void aServerChosenDuringTheWaitWins()
    {
        QVERIFY(login(0));
        setTunnelSteps(QStringLiteral("exit 1\n"));
        h->session->connectionManager()->terminate();
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Wait for 1.0 sec...")), 10000);
        // The chosen relay takes longer to connect than the wait lasts.
        setTunnelSteps(QStringLiteral("sleep 2\n") + kConnected);
        Q_EMIT h->delegate->statusItem()->serverChosen(server(QStringLiteral("B-fast")));
        QCOMPARE(h->session->connectionState(), ConnectionState::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 10000);
        QVERIFY(!logText().contains(QStringLiteral("status icon is disconnected. reconnect server...")));
        QCOMPARE(lastTunnelPort(), QStringLiteral("300"));
        // The menu ticks the relay in use, by identity.
        for (QAction* item : h->delegate->statusItem()->serverMenu()->actions()) {
            QCOMPARE(item->isChecked(), item->text() == QLatin1String("B-fast"));
        }
    }

    void browserMissingKeepsTheTunnel()
    {
        const QString browser = path(QStringLiteral("res/Chromium.app/Contents/MacOS/Chromium"));
        QVERIFY(QFile::rename(browser, browser + QStringLiteral(".away")));
        const bool connected = login(0);
        QVERIFY(QFile::rename(browser + QStringLiteral(".away"), browser));
        QVERIFY(connected);
        QTRY_COMPARE_WITH_TIMEOUT(h->alerts.shown, QStringList{QStringLiteral("ブラウザを起動できません")}, 10000);
        QVERIFY(h->alerts.details.first().contains(QStringLiteral("chromium")));
        QCOMPARE(h->quits, 0);
        QCOMPARE(h->session->connectionState(), ConnectionState::Connected);
        QVERIFY(h->delegate->statusItem());
    }

    // A login that fails before any tunnel shows one alert and gives the window back; nothing waits
    // for a connection that cannot come.
    void failedLoginShowsOneAlert_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("region");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("toolRuns");
        const QString refused = QStringLiteral("ログイン失敗");
        QTest::addRow("password refused")
            << QStringLiteral(
                   "out Access denied\\r\\nFATAL ERROR: Configured password was not accepted\\r\\n\nexit 1\n")
            << 0 << QStringLiteral(" u1 ") << refused << true;
        QTest::addRow("no relay for the region")
            << kConnected << 2 << QStringLiteral(" u1 ") << QStringLiteral("サーバーにアクセスできません") << false;
        QTest::addRow("option-like id") << kConnected << 0 << QStringLiteral("-oProxyCommand=x") << refused << false;
    }

    void failedLoginShowsOneAlert()
    {
        QFETCH(QString, steps);
        QFETCH(int, region);
        QFETCH(QString, id);
        QFETCH(QString, alert);
        QFETCH(bool, toolRuns);
        setTunnelSteps(steps);
        QVERIFY(open(m_endpoints));
        submit(region, id);
        QTRY_VERIFY_WITH_TIMEOUT(!h->alerts.shown.isEmpty(), 20000);
        if (toolRuns) {
            // The tool's end follows the refusal; it is handled at once and must add no alert.
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("sshDisconnected is inovoked.")), 10000);
        } else {
            QVERIFY(tunnelStarts().isEmpty());
        }
        QCOMPARE(h->alerts.shown, QStringList({alert}));
        QTRY_VERIFY_WITH_TIMEOUT(h->loginButton()->isEnabled(), 5000);
        QCOMPARE(h->loginButton()->text(), QStringLiteral("ログイン"));
        QVERIFY(h->idField()->isEnabled());
        QVERIFY(h->window.isVisible()); // the user can try again
        QVERIFY(!h->delegate->statusItem());
        QVERIFY(h->session->connectionState() != ConnectionState::Connected);
    }

    // A failed first tunnel keeps its fixed alert text; a cause that is known follows it as the detail:
    // the directory's own fetch failing on DNS or TLS (the built-in relays are then in use), or another
    // program on the forward port.
    void unreachableAlertNamesTheCause_data()
    {
        QTest::addColumn<QString>("directoryHost"); // %1: the local service's HTTPS port
        QTest::addColumn<bool>("trustServiceCa");
        QTest::addColumn<bool>("holdForwardPort");
        QTest::addColumn<QString>("detail"); // how the detail begins; empty: no detail
        const QString dns = QStringLiteral("サーバーの名前を解決できません（DNS）。");
        const QString tls = QStringLiteral("サーバーと安全な接続（TLS）を確立できません。");
        const QString port = QStringLiteral("ポート %1 はほかのプログラムが使用しています。");
        QTest::addRow("directory host not found") << kNoSuchHost << true << false << dns;
        QTest::addRow("directory with an unknown CA") << QStringLiteral("localhost:%1") << false << false << tls;
        QTest::addRow("directory refused") << QStringLiteral("127.0.0.1:1") << true << false << QString();
        QTest::addRow("directory loaded") << QStringLiteral("localhost:%1") << true << false << QString();
        QTest::addRow("forward port held") << QStringLiteral("localhost:%1") << true << true << port;
        // The port is what this login met; the directory's fault is only a guess.
        QTest::addRow("forward port held, no directory") << kNoSuchHost << true << true << port;
    }

    void unreachableAlertNamesTheCause()
    {
        QFETCH(QString, directoryHost);
        QFETCH(bool, trustServiceCa);
        QFETCH(bool, holdForwardPort);
        QFETCH(QString, detail);

        ServiceEndpoints endpoints = m_endpoints;
        endpoints.serverInfoHostA = directoryHost.arg(m_service->httpsPort());
        // Built-in relays the stand-in copy tool measures at once.
        endpoints.relayHosts = QStringList{QStringLiteral("ok-0"), QStringLiteral("burst-0"), QStringLiteral("fail-0"),
                                           QStringLiteral("full-0"), QStringLiteral("ok-0")};
        setTunnelSteps(holdForwardPort ? kConnected : QStringLiteral("exit 1\n"));
        QVERIFY(open(endpoints, trustServiceCa));
        QTcpServer squatter;
        if (holdForwardPort) {
            QVERIFY2(squatter.listen(QHostAddress::LocalHost, h->session->proxyPort()),
                     qPrintable(squatter.errorString()));
            detail = detail.arg(h->session->proxyPort());
        }
        submit(0);
        QTRY_COMPARE_WITH_TIMEOUT(h->alerts.shown, QStringList({QStringLiteral("サーバーにアクセスできません")}),
                                  20000);
        QCOMPARE(h->alerts.texts.first(), QStringLiteral("サーバーにアクセスできません。オプションより接続先地域を変更"
                                                         "して、ログインを再度試してください。"));
        const QString shown = h->alerts.details.first();
        QVERIFY2(detail.isEmpty() ? shown.isEmpty() : shown.startsWith(detail), qPrintable(shown));
        QVERIFY(h->loginButton()->isEnabled());
        if (holdForwardPort) {
            QVERIFY(tunnelStarts().isEmpty()); // the tool never ran towards the held port
        }
    }

    // A failed login leaves the window to the next one, whose rows fill as its copies progress.
    void theNextLoginShowsItsCopiesProgress()
    {
        setTunnelSteps(
            QStringLiteral("out Access denied\\r\\nFATAL ERROR: Configured password was not accepted\\r\\n\nexit 1\n"));
        QVERIFY(open(m_endpoints));
        submit(0);
        QTRY_COMPARE_WITH_TIMEOUT(h->alerts.shown, QStringList({QStringLiteral("ログイン失敗")}), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(h->loginButton()->isEnabled(), 5000);
        QVERIFY(!h->window.measurementView()->isVisible());

        setTunnelSteps(kConnected);
        QTest::mouseClick(h->loginButton(), Qt::LeftButton);
        MeasurementView* view = h->window.measurementView();
        QVERIFY(view->isVisible());
        QList<int> values;
        for (const SshServerPtr& s : h->session->sshServers()) {
            QVERIFY(view->bar(s.get()));
            connect(view->bar(s.get()), &QProgressBar::valueChanged, this, [&values](int v) { values << v; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 15000);
        // The stand-in copy tool reports 12 % before it ends: a bar showed a copy under way.
        QVERIFY2(std::any_of(values.cbegin(), values.cend(), [](int v) { return v > 0 && v < 1000; }),
                 qPrintable(QString::number(values.size())));
    }

    void manualSpeedCheck()
    {
        QVERIFY(login(0));
        for (const SshServerPtr& s : h->session->sshServers()) {
            s->setSpeed(0.0);
        }
        const SshServerList before = h->session->sshServers();
        const QString rebuilt = QStringLiteral("updateServerMenu() \"updateServerMenu is invoked.\"");
        const int rebuiltBefore = int(logText().count(rebuilt));
        Q_EMIT h->delegate->statusItem()->checkNetworkSpeedRequested();
        QVERIFY(!h->delegate->statusItem()->chooseServerMi()->isEnabled());
        QCOMPARE(h->delegate->statusItem()->connectionState(), ConnectionState::Connecting);
        QCOMPARE(h->session->connectionState(), ConnectionState::Connected);
        QTRY_VERIFY_WITH_TIMEOUT(h->delegate->statusItem()->chooseServerMi()->isEnabled(), 10000);
        // One rebuild per ended copy, and one after the wait.
        QCOMPARE(int(logText().count(rebuilt)) - rebuiltBefore, int(before.size()) + 1);
        QCOMPARE(h->session->sshServers(), before); // same objects, same order
        QCOMPARE(server(QStringLiteral("B-fast"))->speed(), 300.0);
        QCOMPARE(h->delegate->statusItem()->connectionState(), ConnectionState::Connected);
        for (QAction* item : h->delegate->statusItem()->serverMenu()->actions()) {
            if (item->text() == QLatin1String("A-slow")) {
                QCOMPARE(item->toolTip(), QStringLiteral("100.0 [KB/s]"));
            }
        }
    }

    void manualSpeedCheckShowsTheRealState()
    {
        QVERIFY(login(0));
        setTunnelSteps(QStringLiteral("sleep 30\n"));
        Q_EMIT h->delegate->statusItem()->checkNetworkSpeedRequested();
        SwitchProbe::reachable = false; // the network goes away while the relays are measured
        QTRY_VERIFY_WITH_TIMEOUT(h->delegate->statusItem()->chooseServerMi()->isEnabled(), 10000);
        QCOMPARE(h->delegate->statusItem()->connectionState(), ConnectionState::Disconnected);
        QCOMPARE(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("未接続"));
    }

    void networkLossAndReturn()
    {
        QVERIFY(login(0));
        Q_EMIT h->delegate->statusItem()->serverChosen(server(QStringLiteral("A-slow")));
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 10000);
        const int starts = tunnelStarts().size();
        SwitchProbe::reachable = false;
        QTRY_COMPARE_WITH_TIMEOUT(h->delegate->statusItem()->connectionStatusMi()->text(), QStringLiteral("未接続"),
                                  3000);
        QCOMPARE(h->delegate->statusItem()->connectionState(), ConnectionState::Disconnected);
        QCOMPARE(tunnelStarts().size(), starts); // no tunnel operation on a loss
        SwitchProbe::reachable = true;
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 5000);
        // Back to the relay in use, not the fastest one.
        QCOMPARE(lastTunnelPort(), QStringLiteral("100"));
        QCOMPARE(logText().count(QStringLiteral("Network status has been changed.")), 2);
    }

    void sendLog_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<bool>("sent");
        const QString confirm = QStringLiteral("問題調査用の情報を送付");
        QTest::addRow("confirmed") << QList<int>{1000} << 0 << QStringList{confirm, QStringLiteral("送付完了")} << true;
        QTest::addRow("cancelled") << QList<int>{1001} << 0 << QStringList{confirm} << false;
        QTest::addRow("service error") << QList<int>{1000} << 500 << QStringList{confirm, QStringLiteral("送付失敗")}
                                       << true;
    }

    void sendLog()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, status);
        QFETCH(QStringList, alerts);
        QFETCH(bool, sent);
        QVERIFY(login(0));
        m_service->setStatus(QStringLiteral("upload"), status);
        const int before = m_service->requests(QStringLiteral("/upload")).size();
        QM_LOG(QStringLiteral("a line with & and = and + and \"quotes\"\nand a line end"));
        h->alerts.answers = answers;
        // Standard output meanwhile: the body (the whole log with the login id) must not show there.
        QByteArray printed;
        {
            StdoutCapture captured;
            Q_EMIT h->delegate->statusItem()->sendLogRequested();
            QTRY_COMPARE_WITH_TIMEOUT(h->alerts.shown, alerts, 10000);
            printed = captured.text();
        }
        QVERIFY2(!printed.contains("qmid="), printed.constData());
        QCOMPARE(printed.contains("Sending the log ("), sent);
        m_service->setStatus(QStringLiteral("upload"), 0);
        const QList<QJsonObject> uploads = m_service->requests(QStringLiteral("/upload"));
        QCOMPARE(uploads.size(), before + (sent ? 1 : 0));
        if (sent) {
            const QJsonObject form = uploads.last().value(QStringLiteral("form")).toObject();
            QCOMPARE(form.value(QStringLiteral("qmid")).toArray().first().toString(), QStringLiteral("u1"));
            const QString uploaded = form.value(QStringLiteral("log")).toArray().first().toString();
            QVERIFY(uploaded.startsWith(QStringLiteral("Start Quillmere log.\n")));
            QVERIFY(logText().startsWith(uploaded));
            QVERIFY(uploaded.contains(QStringLiteral("a line with & and = and + and \"quotes\"\nand a line end")));
        }
    }

    void browserEndQuitsWithSettingsSaved()
    {
        QVERIFY(login(0));
        h->saveBox()->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(h->delegate->browser()->chromeTask(), 5000);
        const qint64 pid = h->delegate->browser()->chromeTask()->pid();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(h->quits, 1, 10000);
        QVERIFY(logText().contains(QStringLiteral("chromeTerminated is invoked.")));
        UserDefaults saved(path(QStringLiteral("settings.ini")));
        QCOMPARE(saved.stringForKey(QStringLiteral("quillmere.login")), std::optional(QStringLiteral(" u1 ")));
        QCOMPARE(saved.stringForKey(QStringLiteral("quillmere.region")), std::optional(QStringLiteral("A")));
    }

    // Quit asks the browser to close and lets it finish; the event loop runs all the while.
    void quitGivesTheBrowserTimeToClose()
    {
        const QString closed = path(QStringLiteral("browser.closed"));
        QFile::remove(closed);
        qputenv("QM_FAKE_BROWSER_CLOSED", closed.toUtf8());
        const bool up = login(0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("browser.args"))), 5000);
        qunsetenv("QM_FAKE_BROWSER_CLOSED");
        QVERIFY(up);

        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        bool closedAtShutdown = false;
        int ticksAtShutdown = -1;
        connect(h->delegate, &AppDelegate::shutdownFinished, this, [&] {
            closedAtShutdown = QFile::exists(closed);
            ticksAtShutdown = ticks;
        });
        h->delegate->terminateTasks();
        QCOMPARE(h->quits, 0); // the browser is still closing
        QTRY_COMPARE_WITH_TIMEOUT(h->quits, 1, 10000);
        QVERIFY(closedAtShutdown);
        // About twenty ticks over the browser's second; a thread held in a wait gets at most one.
        QVERIFY2(ticksAtShutdown >= 5, qPrintable(QString::number(ticksAtShutdown)));
        QVERIFY(!logText().contains(QStringLiteral("Chromium did not close within")));
    }

    // A lost tunnel no longer touches the browser: it runs on while the next tunnel comes, its
    // requests wait for that tunnel, and a program that binds the ended tunnel's port gets nothing.
    void reconnectionKeepsTheBrowser()
    {
        QVERIFY(login(0));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("browser.args"))), 5000);
        const qint64 browserPid = h->delegate->browser()->chromeTask()->pid();
        QVERIFY(browserPid > 0);
        const quint16 oldPort = h->session->connectionManager()->forwardPort();

        setTunnelSteps(QStringLiteral("sleep 1\n") + kConnected);
        // Connected again only after the loss has been seen: on a busy machine the old state may
        // still stand when the port is already free.
        bool lost = false;
        connect(h->session, &LoginSession::stateChanged, this,
                [&lost](ConnectionState state) { lost = lost || state == ConnectionState::Disconnected; });
        ::kill(pid_t(h->session->connectionManager()->toolPid()), SIGTERM);
        QTcpServer squatter;
        int reached = 0;
        connect(&squatter, &QTcpServer::newConnection, this, [&reached] { ++reached; });
        QTRY_VERIFY_WITH_TIMEOUT(squatter.isListening() || squatter.listen(QHostAddress::LocalHost, oldPort), 10000);
        QTcpSocket request;
        request.connectToHost(QHostAddress::LocalHost, h->session->proxyPort());
        QVERIFY(request.waitForConnected(5000));
        request.write("GET http://example/ HTTP/1.1\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(lost && h->session->connectionState() == ConnectionState::Connected, 15000);
        QVERIFY(h->session->connectionManager()->forwardPort() != oldPort);
        QCOMPARE(request.state(), QAbstractSocket::ConnectedState);
        QTest::qWait(300);
        QCOMPARE(reached, 0);
        QCOMPARE(::kill(pid_t(browserPid), 0), 0);
        QCOMPARE(h->quits, 0);
        QVERIFY(h->alerts.shown.isEmpty());
    }
};

QM_TEST_MAIN(TestLoginFlow, QApplication)
#include "tst_loginflow.moc"
