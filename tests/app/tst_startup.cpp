/*
 * Drives the application's startup through a Harness built over a fresh settings file and a set of
 * service endpoints, then inspects the region pop-up, the session, the delegate, the alerts and
 * the log. It covers fetching the directory, falling back to the built-in regions, holding
 * controls back while the directory loads, and keeping the login and region across a quit. It also
 * checks the data directory's mode and owner. Tests that call start() look only at the finished
 * state; tests that call applicationDidFinishLaunching directly look at the state while the
 * request is still pending.
 */
#include "app/AppHarness.h"
#include "diagnostics/QMEnv.h"
#include "session/StartupGate.h"
#include "support/LocalService.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

using namespace qm;

using namespace qm::test;

namespace {
// The pop-up's items whenever no endpoint answers; index 0 is selected by default and whenever the
// saved region is missing.
const QStringList kBuiltInRegions = {QStringLiteral("すべて"), QStringLiteral("香港"), QStringLiteral("日本（すべて）"),
                                     QStringLiteral("日本（東京）"), QStringLiteral("日本（大阪）")};
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Holds for every test: settingsRoundTrip relies on it when it expects the "no keyring
    // answered" log line.
    void initTestCase()
    {
        // No session bus: the keyring is unreachable, as on a desktop without one.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void builtInDirectoryWhenNoEndpointAnswers()
    {
        QTemporaryDir dir;
        Harness h(dir.filePath(QStringLiteral("settings.ini")), unreachable());
        QVERIFY(h.start());
        QCOMPARE(h.popupItems(), kBuiltInRegions);
        QCOMPARE(h.popup()->currentIndex(), 0);
        QCOMPARE(h.window.windowTitle(), QStringLiteral("Quillmere v3.4.1"));
        QCOMPARE(h.session->sshServers().size(), 5);
        QCOMPARE(h.session->remoteFileName(), std::optional(QStringLiteral("/var/quillmere/file")));
        QVERIFY(!h.session->authCode());
        // The built-in servers hold the very region objects of the list.
        const SshServerPtr osaka = h.session->sshServers().at(4);
        QCOMPARE(osaka->name(), std::optional(QStringLiteral("大阪サーバー01")));
        QCOMPARE(osaka->port(), QStringLiteral("443"));
        QVERIFY(osaka->regions()->contains(h.session->regions().at(4)));
        QCOMPARE(h.delegate->selectedRegion(), h.session->regions().first());
        QVERIFY(h.loginButton()->isEnabled());
        const QString log = logText();
        // The count of 2 pins how many failed attempts use that exact URL, so any retry or skipped
        // endpoint changes it.
        QCOMPARE(log.count(QStringLiteral(
                     "Error when accessing https://127.0.0.1:1/?name=nil&pw=nil&ver=3.0.0&os=mac&client=3.4.1")),
                 2);
        QVERIFY(log.contains(QStringLiteral("Any cert servers have no response. Use the default servers.")));
        QVERIFY(log.contains(QStringLiteral("the directory is fetched over HTTPS only")));
    }

    void directoryFromTheServiceWithTheFirstEndpointDown()
    {
        LocalService svc({1, 0, 0, {}});
        QVERIFY2(svc.start(), qPrintable(svc.errorString()));
        QVERIFY(svc.setDirectory(R"(<user remoteFileName="/var/quillmere/file"><name authCode="AC-9"/><regions>)"
                                 R"(<region id="7" name="東"/><region id="8" name="西"/></regions><servers>)"
                                 R"(<server host="127.0.0.2" port="2022" display="R" regions="8"/></servers></user>)"));
        ServiceEndpoints e = unreachable();
        // Only endpoint B reaches the service while A stays unreachable, so a loaded directory
        // proves the code fell back to the second endpoint.
        e.serverInfoHostB = QStringLiteral("localhost:%1").arg(svc.httpsPort());
        QTemporaryDir dir;
        Harness h(dir.filePath(QStringLiteral("settings.ini")), e);
        // The service's CA is trusted only by this harness's HTTP client; without it the TLS
        // handshake fails and the built-in list would appear.
        h.http.setExtraCaCertificates(QSslCertificate::fromPath(svc.caFile()));
        QVERIFY(h.start());
        QCOMPARE(h.popupItems(), QStringList({QStringLiteral("東"), QStringLiteral("西")}));
        QCOMPARE(h.session->authCode(), std::optional(QStringLiteral("AC-9")));
        QCOMPARE(h.session->sshServers().size(), 1);
        // The server lists regions="8", the id of 西, which is the second region, so its region is
        // regions().at(1).
        QCOMPARE(h.session->sshServers().first()->regions()->first(), h.session->regions().at(1));
    }

    void controlsWaitWhileTheDirectoryLoads()
    {
        // A server that accepts and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ServiceEndpoints e = unreachable();
        e.serverInfoHostA = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QTemporaryDir dir;
        Harness h(dir.filePath(QStringLiteral("settings.ini")), e);
        // The spy is attached before launching so that an early startupFinished is still counted.
        QSignalSpy done(h.delegate, &AppDelegate::startupFinished);
        // Launching directly, without start(), lets the test inspect the controls while the
        // request to the silent endpoint is still pending.
        h.delegate->applicationDidFinishLaunching();
        QVERIFY(!h.loginButton()->isEnabled());
        QVERIFY(!h.popup()->isEnabled());
        QVERIFY(h.idField()->isEnabled()); // the credentials can be typed meanwhile
        // The event loop keeps running while the request waits.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(50);
        QVERIFY(done.wait(15000));
        // At one tick per 50 ms, more than 10 ticks means the loop ran for over half a second
        // during the wait, so the request never blocked the thread.
        QVERIFY(ticks > 10);
        QVERIFY(h.loginButton()->isEnabled());
        // Once the silent endpoint gives up and B is unreachable, the built-in list is shown, as
        // in the first test.
        QCOMPARE(h.popupItems(), kBuiltInRegions);
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<bool>("saveBox");
        QTest::addColumn<int>("region");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<int>("expectedRegion");
        // With the box on, the id is kept with its blanks and region 3 (日本（東京）) comes back as
        // selected.
        QTest::addRow("box on: untrimmed id and shown region") << true << 3 << " user@example " << 3;
        // With the box off, the id is stored empty and the region resets to index 0, even though
        // index 3 was chosen.
        QTest::addRow("box off: empty texts, first region") << false << 3 << "" << 0;
    }

    void settingsRoundTrip()
    {
        QFETCH(bool, saveBox);
        QFETCH(int, region);
        QFETCH(QString, expectedId);
        QFETCH(int, expectedRegion);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        {
            Harness h(settings, unreachable());
            QVERIFY(h.start());
            h.idField()->setText(QStringLiteral(" user@example "));
            // The password is typed key by key, so it goes through the same path as a user's
            // input.
            QTest::keyClicks(h.passwordField(), QStringLiteral("secret"));
            h.popup()->setCurrentIndex(region);
            h.saveBox()->setChecked(saveBox);
            h.window.close(); // closing the window ends the application
            QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 5000);
            // Called after the window has already ended the app; the quit count must stay at 1.
            h.delegate->terminateTasks(); // a second way out does nothing more
            QTest::qWait(50);
            QCOMPARE(h.quits, 1);
            if (saveBox) {
                QVERIFY(logText().contains(QStringLiteral("The password was not saved: no keyring answered")));
            }
        }
        QFile raw(settings);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The raw bytes are searched, so the password is caught under any key the settings file
        // might use.
        QVERIFY2(!raw.readAll().contains("secret"), "the password never goes to the plain settings file");
        Harness again(settings, unreachable());
        QVERIFY(again.start());
        QCOMPARE(again.idField()->text(), expectedId);
        QCOMPARE(again.popup()->currentIndex(), expectedRegion);
        QCOMPARE(again.delegate->selectedRegion(), again.session->regions().at(expectedRegion));
    }

    // An end while the directory still loads: the pop-up is empty, so the saved region was never
    // shown and must stay as it is.
    void endWhileTheDirectoryLoads_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::addRow("window closed") << true;
        QTest::addRow("termination signal") << false;
    }

    void endWhileTheDirectoryLoads()
    {
        QFETCH(bool, closeWindow);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ServiceEndpoints e = unreachable();
        e.serverInfoHostA = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        {
            // The block destroys this UserDefaults once synchronize has flushed it, before the
            // Harness opens the same file.
            UserDefaults d(settings);
            d.setString(QStringLiteral("quillmere.login"), QStringLiteral("kept"));
            d.setString(QStringLiteral("quillmere.region"), QStringLiteral("香港"));
            d.synchronize();
        }
        Harness h(settings, e);
        h.delegate->applicationDidFinishLaunching();
        // Long enough for the request to the silent endpoint to start, and short enough that the
        // gate is still closed.
        QTest::qWait(300);
        QVERIFY(!h.delegate->startupGate()->isOpen());
        // An index of -1 shows that the pop-up holds no items yet.
        QCOMPARE(h.popup()->currentIndex(), -1);
        if (closeWindow) {
            h.window.close();
        } else {
            h.delegate->terminateTasks(); // what SIGTERM, SIGINT and SIGHUP lead to
        }
        QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 5000);
        UserDefaults saved(settings);
        // 香港 survives even though the empty pop-up never selected it.
        QCOMPARE(saved.stringForKey(QStringLiteral("quillmere.region")), std::optional(QStringLiteral("香港")));
        QCOMPARE(saved.stringForKey(QStringLiteral("quillmere.login")), std::optional(QStringLiteral("kept")));
    }

    void vanishedRegionSelectsTheFirst()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        {
            UserDefaults d(settings);
            // 火星 is none of the built-in regions.
            d.setString(QStringLiteral("quillmere.region"), QStringLiteral("火星"));
            d.synchronize();
        }
        Harness h(settings, unreachable());
        QVERIFY(h.start());
        QCOMPARE(h.popup()->currentIndex(), 0);
        QCOMPARE(h.delegate->selectedRegion(), h.session->regions().first());
    }

    void popupIndexOutOfRangeIsIgnored()
    {
        QTemporaryDir dir;
        Harness h(dir.filePath(QStringLiteral("settings.ini")), unreachable());
        QVERIFY(h.start());
        const QMRegionPtr before = h.delegate->selectedRegion();
        // Index 42 is past the five items, and -1 is the index for no selection; neither may
        // change the selected region.
        h.delegate->popupSelected(42);
        h.delegate->popupSelected(-1);
        QCOMPARE(h.delegate->selectedRegion(), before);
        // A valid index still works after the ignored ones.
        h.chooseRegion(2);
        QCOMPARE(h.delegate->selectedRegion(), h.session->regions().at(2));
    }

    // The data directory holds the log and the tools' host keys: a wider mode is narrowed at start.
    void wideDataDirectoryIsNarrowed()
    {
        const QString dataDir = QMEnv::getQuillmereDir();
        // This sets mode 0755 on the data directory, which the log line below reports.
        QVERIFY(QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                   QFile::ExeOther));
        QMEnv::resetForTesting();
        QTemporaryDir dir;
        Harness h(dir.filePath(QStringLiteral("settings.ini")), unreachable());
        QVERIFY(h.start());
        // Masking with the group and other bits must give no permissions, which leaves the 0700
        // the log line reports.
        QCOMPARE(QFileInfo(dataDir).permissions() &
                     (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        QVERIFY(logText().contains(QStringLiteral("had mode 0755; narrowed to 0700.")));
        QVERIFY(h.loginButton()->isEnabled());
    }

    // Another account's directory is not used: no log there, an alert, and no login.
    void dataDirectoryOfAnotherUserBlocksLogin()
    {
        // Handing the directory to another uid needs root, so without root the test is skipped
        // unless it is required.
        if (::geteuid() != 0) {
            QM_SKIP_UNLESS_REQUIRED("handing the directory to another account needs root");
        }
        const QString dataDir = QMEnv::getQuillmereDir();
        const QString log = dataDir + QStringLiteral("/quillmere.log");
        // The log is removed first, so its absence afterwards proves startup did not create it.
        QFile::remove(log);
        QVERIFY(::chown(QFile::encodeName(dataDir).constData(), 65534, 65534) == 0);
        QMEnv::resetForTesting();
        {
            QTemporaryDir dir;
            Harness h(dir.filePath(QStringLiteral("settings.ini")), unreachable());
            QVERIFY(h.start());
            // Exactly one alert is expected; a second alert or a different title fails the
            // comparison.
            QCOMPARE(h.alerts.shown, QStringList{QStringLiteral("データフォルダを使用できません")});
            QVERIFY(h.alerts.details.constFirst().contains(QStringLiteral("belongs to uid 65534")));
            QVERIFY(!h.loginButton()->isEnabled());
            QVERIFY(h.delegate->startupGate()->isLoginBlocked());
        }
        // Checked after the harness is gone, so nothing was written to the other account's
        // directory at any point.
        QVERIFY(!QFile::exists(log));
        // Ownership goes back to uid 0, the root account this test runs under, and QMEnv is reset
        // so that later tests see the restored owner.
        QVERIFY(::chown(QFile::encodeName(dataDir).constData(), 0, 0) == 0);
        QMEnv::resetForTesting();
    }
};

// QApplication rather than QCoreApplication, because the harness builds widgets.
QM_TEST_MAIN(TestStartup, QApplication)
#include "tst_startup.moc"
