// The installed program on the whole road: started from /usr/bin like a user does, its login window
// typed into with xdotool, its installed tool launchers against the local relays, the local
// service as the deployment and a browser stand-in that fetches the start page through the proxy.
#include "support/LocalService.h"
#include "support/RequiredSkip.h"
#include "support/ScriptedTools.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using namespace qm::test;

namespace {
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="INST-7"/><regions>)"
                              R"(<region id="1" name="すべて"/><region id="2" name="香港"/></regions><servers>)"
                              R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
                              R"(<server host="127.0.0.3" port="2022" display="香港サーバー02" regions="1,2"/>)"
                              R"(</servers></user>)";

// Runs xdotool and returns its standard output, or a null array when it fails.
QByteArray xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // Allows 20 s, which covers "search --sync" blocking until the window shows. Killing and
    // reaping the process on failure keeps the QProcess from being destroyed while it still runs.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
    // Success with no output still returns a non-null empty array, so callers tell failure apart
    // with isNull().
    return out.isNull() ? QByteArray("") : out;
}
} // namespace

class TestInstalledRoad : public QObject {
    Q_OBJECT
private:
    // Holds res, home and the browser argument files, and also serves as XDG_RUNTIME_DIR, so each
    // run starts from an empty state.
    QTemporaryDir m_dir;
    LocalService m_service{LocalService::Options{1, 1, 0, {}}};
    QString m_exe;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("QM_INSTALLED_EXE");
        if (m_exe.isEmpty()) {
            QM_SKIP_UNLESS_REQUIRED("QM_INSTALLED_EXE is not set: scripts/test sets it after installing the package");
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QM_SKIP_UNLESS_REQUIRED("no X display (Xvfb is missing)");
        }
        QVERIFY2(QFileInfo(m_exe).isExecutable(), qPrintable(m_exe));
        // The service must be running before its ports and CA file are written into service.ini
        // below.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QVERIFY(m_service.setDirectory(kDirectory));

        // The installed launchers of the tools; the browser and the deployment file are the test's.
        const QString installedTools =
            QDir::cleanPath(QFileInfo(m_exe).absolutePath() + QStringLiteral("/../lib/quillmere"));
        const QString res = path(QStringLiteral("res"));
        QVERIFY(installFetchingBrowser(res));
        for (const char* tool : {"radu", "zazi"}) {
            // QFile::copy does not overwrite, so this fails if the launcher is missing from the
            // installed lib/quillmere next to the executable's bin directory (e.g. /usr/bin/x
            // gives /usr/lib/quillmere).
            QVERIFY2(QFile::copy(installedTools + QLatin1Char('/') + QLatin1String(tool),
                                 res + QLatin1Char('/') + QLatin1String(tool)),
                     tool);
        }
        QFile ini(res + QStringLiteral("/service.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        const QString http = QStringLiteral("127.0.0.1:%1").arg(m_service.httpPort());
        ini.write(QStringLiteral("[service]\nserverInfoHostA=localhost:%1\nserverInfoHostB=localhost:%1\n"
                                 "reportHost=%2\nsupportHost=%2\nstartPageHost=%2\nprobeHost=127.0.0.1\ncaFile=%3\n")
                      .arg(m_service.httpsPort())
                      .arg(http, m_service.caFile())
                      .toUtf8());
        ini.close();
    }

    void loginToStartPage()
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, config and data point into the temporary directory, so the log lands at the path
        // read below and no real user settings are touched.
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), path(QStringLiteral("res")));
        // Tells the fake browser where to write its arguments; the start page it fetched is read
        // from browser.args.page.
        env.insert(QStringLiteral("QM_FAKE_BROWSER_ARGS"), path(QStringLiteral("browser.args")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(env);
        // Merged output lets a failing check show everything the app printed.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(m_exe, {});
        QVERIFY(app.waitForStarted());
        // Any failing check returns early, so the guard still stops the app: first SIGTERM, then a
        // hard kill after 15 s.
        auto stopApp = qScopeGuard([&app] {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(15000)) {
                app.kill();
                app.waitForFinished();
            }
        });

        // The login window, found by the window class the desktop entry names (StartupWMClass).
        const QByteArray found =
            xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--class"), QStringLiteral("^Quillmere$")});
        QVERIFY2(!found.isEmpty(), app.readAll().constData());
        // search may list several windows; only the first id is used.
        const QString window = QString::fromLatin1(found.split('\n').first());
        const QString log = path(QStringLiteral("home/.local/share/Quillmere/quillmere.log"));
        // The directory was loaded from the test's service.
        QTRY_VERIFY_WITH_TIMEOUT(readTestFile(log).contains("Server info can be loaded from https://localhost:"),
                                 20000);
        // A null result means xdotool failed; an empty one is fine.
        QVERIFY(!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).isNull());
        // The first field has the focus; Return in the password field logs in.
        QVERIFY(!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          QStringLiteral("qmrelay")})
                     .isNull());
        QVERIFY(!xdotool({QStringLiteral("key"), QStringLiteral("Tab")}).isNull());
        QVERIFY(!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          QStringLiteral("qm-relay-pass")})
                     .isNull());
        QVERIFY(!xdotool({QStringLiteral("key"), QStringLiteral("Return")}).isNull());

        // Allows up to 120 s for login, tunnel and page fetch; on timeout the app's log is shown.
        QTRY_VERIFY2_WITH_TIMEOUT(
            readTestFile(path(QStringLiteral("browser.args.page"))).contains("Quillmere start page"),
            readTestFile(log).constData(), 120000);
        // The start page's query (and its auth code) reached the browser through a local page only.
        const QStringList browserArgs = QString::fromUtf8(readTestFile(path(QStringLiteral("browser.args"))))
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly three arguments: proxy, WebRTC policy and a local file URL, so the auth code is
        // never on the command line.
        QCOMPARE(browserArgs.size(), 3);
        QCOMPARE(browserArgs.at(0), QStringLiteral("--proxy-server=127.0.0.1:3333"));
        QCOMPARE(browserArgs.at(1), QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp"));
        QVERIFY2(browserArgs.at(2).startsWith(QStringLiteral("file://")), qPrintable(browserArgs.at(2)));
        // The typed password must never reach the log.
        QVERIFY(!readTestFile(log).contains("qm-relay-pass"));

        // The guard is dismissed so that a normal SIGTERM shutdown can be checked to exit with
        // code 0.
        stopApp.dismiss();
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitCode(), 0);
    }
};

QM_TEST_MAIN(TestInstalledRoad, QCoreApplication)
#include "tst_installed_road.moc"
