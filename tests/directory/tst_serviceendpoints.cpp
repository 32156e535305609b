// The deployment file: what it may change, what it may not, HTTPS where asked, relay host keys as
// pinned, and what the log says about it.
#include "diagnostics/QMEnv.h"
#include "directory/ServiceEndpoints.h"
#include "platform/QMLogger.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

using namespace qm;

// Loads deployment files, or none, through ServiceEndpoints and checks the resulting hosts, URLs,
// CA path, relay list, pins, HTTPS switches and log lines.
class TestServiceEndpoints : public QObject {
    Q_OBJECT
private:
    // One temporary directory for the whole class; file() makes a subdirectory in it for each data
    // row, so the relative caFile of each row resolves against its own directory.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Qt runs this before each test function, so each test starts with the logger set up in the
    // directory taken from the environment.
    void init() { QMLogger::initLogger(QMEnv::getQuillmereDir()); }

    void missingFileGivesTheDefaults()
    {
        // A path that does not exist gives the built-in values, with no error.
        const ServiceEndpoints e = ServiceEndpoints::load(m_dir.filePath(QStringLiteral("absent.ini")));
        QCOMPARE(e.serverInfoHostA, QStringLiteral("info.quillmere.example"));
        QCOMPARE(e.serverInfoHostB, QStringLiteral("info2.quillmere.example"));
        QCOMPARE(e.reportHost, QStringLiteral("info.quillmere.example"));
        QCOMPARE(e.supportHost, QStringLiteral("support.quillmere.example"));
        // Five built-in relays; file() replaces them by position.
        QCOMPARE(e.relayHosts.size(), 5);
        QCOMPARE(e.caFile, QString());
    }

    void file_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("reportHost");
        QTest::addColumn<QStringList>("relayHosts");
        // The expected CA path; a relative one is checked as joined to the directory of the ini
        // file.
        QTest::addColumn<QString>("caFile"); // relative: to the file's directory
        QTest::addColumn<QStringList>("logged");
        const QStringList builtIn{
            QStringLiteral("hk01.relay.quillmere.example"), QStringLiteral("hk02.relay.quillmere.example"),
            QStringLiteral("tyo01.relay.quillmere.example"), QStringLiteral("tyo02.relay.quillmere.example"),
            QStringLiteral("osa01.relay.quillmere.example")};
        // A host with a port is taken as written, and the report host, left unset, copies host A.
        QTest::addRow("report host follows host A")
            << QByteArray("[service]\nserverInfoHostA = dir.example:8443\n") << QStringLiteral("dir.example:8443")
            << builtIn << QString() << QStringList();
        QTest::addRow("report host of its own")
            << QByteArray("[service]\nserverInfoHostA=dir.example\nreportHost=report.example\n")
            << QStringLiteral("report.example") << builtIn << QString() << QStringList();
        // A value of blanks only counts as unset, so the report host falls back to host A.
        QTest::addRow("blank report host falls back to host A")
            << QByteArray("[service]\nserverInfoHostA=dir.example\nreportHost=   \n") << QStringLiteral("dir.example")
            << builtIn << QString() << QStringList();
        // Relay keys host1 to host5 map to positions 0 to 4. Valid values replace the built-in
        // host at their position and invalid ones keep it and are logged by key, so positions 0
        // and 3 change while host2, host3 and host5 appear in the log.
        QStringList relays = builtIn;
        relays[0] = QStringLiteral("127.0.0.2");
        relays[3] = QStringLiteral("relay4.example");
        QTest::addRow("bad relay hosts keep the built-in ones")
            << QByteArray("[relays]\nhost1=127.0.0.2\nhost2=-oProxyCommand=x\nhost3=\"a b\"\nhost4=relay4.example\n"
                          "host5=fe80::1\n")
            << QStringLiteral("info.quillmere.example") << relays << QString()
            << QStringList{QStringLiteral("relays/host2"), QStringLiteral("\"-oProxyCommand=x\" is not a usable"),
                           QStringLiteral("relays/host3"), QStringLiteral("relays/host5")};
        QTest::addRow("relative CA file")
            << QByteArray("[service]\ncaFile=ca/service.pem\n") << QStringLiteral("info.quillmere.example") << builtIn
            << QStringLiteral("ca/service.pem") << QStringList();
        QTest::addRow("absolute CA file")
            << QByteArray("[service]\ncaFile=/etc/ssl/qm.pem\n") << QStringLiteral("info.quillmere.example") << builtIn
            << QStringLiteral("/etc/ssl/qm.pem") << QStringList();
    }

    void file()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, reportHost);
        QFETCH(QStringList, relayHosts);
        QFETCH(QString, caFile);
        QFETCH(QStringList, logged);
        const QString dir =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/service.ini");
        QVERIFY(test::writeTestFile(path, ini));
        const ServiceEndpoints e = ServiceEndpoints::load(path);
        QCOMPARE(e.reportHost, reportHost);
        // The speed report URL is built from reportHost over plain HTTP with the path /server.
        QCOMPARE(e.speedReportUrl().toString(), QStringLiteral("http://") + reportHost + QStringLiteral("/server"));
        QCOMPARE(e.relayHosts, relayHosts);
        // An empty or absolute caFile comes back unchanged; a relative one comes back joined to
        // the directory of the ini file.
        QCOMPARE(e.caFile,
                 caFile.isEmpty() || caFile.startsWith(QLatin1Char('/')) ? caFile : dir + QLatin1Char('/') + caFile);
        const QString log = test::logText();
        for (const QString& part : logged) {
            QVERIFY2(log.contains(part), qPrintable(part + QStringLiteral(" in:\n") + log));
        }
        // Rows that expect nothing logged also require that no "Ignoring" line appears.
        if (logged.isEmpty()) {
            QVERIFY2(!log.contains(QStringLiteral("Ignoring")), qPrintable(log));
        }
    }

    void plainHttpByDefault()
    {
        const ServiceEndpoints e = ServiceEndpoints::defaults();
        QCOMPARE(e.speedReportUrl().scheme(), QStringLiteral("http"));
        QCOMPARE(e.logUploadUrl().scheme(), QStringLiteral("http"));
        QVERIFY(e.startPageBase().startsWith(QStringLiteral("http://")));
        QVERIFY(e.hostKeys.isEmpty());
        // Built-in values: no pins, every URL on plain HTTP, and quickStart off.
        QVERIFY(!e.quickStart); // the login road stays the plain one unless the deployment asks
    }

    void httpsAndPins()
    {
        const QString ini = m_dir.filePath(QStringLiteral("service.ini"));
        // speedReportHttps and logUploadHttps are switched on with "true" and "yes"; "maybe" for
        // the start page is neither and leaves the default. The four pins cover a mixed-case name,
        // an MD5 form, an option-like value and a short IPv4 host.
        QVERIFY(test::writeTestFile(
            ini, "[service]\n"
                 "reportHost=report.example\nsupportHost=support.example\nstartPageHost=www.example\n"
                 "speedReportHttps=true\nlogUploadHttps=yes\nstartPageHttps=maybe\nquickStart=true\n"
                 "[hostkeys]\n"
                 "Relay1.Example=SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ\n"
                 "127.0.0.2=a3:5b:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd\n"
                 "relay2.example=-oProxyCommand=x\n"
                 "127.1=SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ\n"));
        const ServiceEndpoints e = ServiceEndpoints::load(ini);
        QCOMPARE(e.speedReportUrl(), QUrl(QStringLiteral("https://report.example/server")));
        QCOMPARE(e.logUploadUrl(), QUrl(QStringLiteral("https://support.example/upload")));
        // Not a yes or no: the default, logged.
        QCOMPARE(e.startPageBase(), QStringLiteral("http://www.example/?name="));
        // Pin hosts are stored in lower case, so Relay1.Example is found as relay1.example.
        QCOMPARE(e.hostKeys.value(QStringLiteral("relay1.example")),
                 QStringLiteral("SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ"));
        QCOMPARE(e.hostKeys.value(QStringLiteral("127.0.0.2")),
                 QStringLiteral("a3:5b:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd"));
        // A malformed pin is kept so that its relay is refused, never trusted on first contact.
        QCOMPARE(e.hostKeys.value(QStringLiteral("relay2.example")), QStringLiteral("-oProxyCommand=x"));
        // 127.1 is not a valid host, so its pin is dropped even though the key is well formed,
        // which leaves 3 pins.
        QVERIFY(!e.hostKeys.contains(QStringLiteral("127.1")));
        QCOMPARE(e.hostKeys.size(), 3);
        QVERIFY(e.quickStart);
    }

    // The user's file over the system's: it may add pins and turn HTTPS on, and cannot take back a
    // pin or HTTPS of the system's file. Pins as "host=key" joined by spaces, HTTPS as three letters
    // (speed report, log upload, start page: h = HTTPS, - = plain HTTP).
    void userFileCannotWeakenTheSystems_data()
    {
        QTest::addColumn<QByteArray>("systemIni");
        QTest::addColumn<QByteArray>("userIni");
        QTest::addColumn<QString>("pins");
        QTest::addColumn<QString>("https");
        QTest::addColumn<int>("refusalsLogged");
        const QByteArray k1 = "SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ";
        const QByteArray k2 = "a3:5b:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd";
        // The system file turns on HTTPS for the speed report and the log upload and pins
        // relay1.example; most rows run against it.
        const QByteArray systemFile = "[service]\nspeedReportHttps=true\nlogUploadHttps=true\n"
                                      "[hostkeys]\nrelay1.example=" +
                                      k1 + "\n";
        const QString systemPins = QStringLiteral("relay1.example=") + QString::fromLatin1(k1);
        QTest::addRow("no user file") << systemFile << QByteArray() << systemPins << QStringLiteral("hh-") << 0;
        QTest::addRow("user adds a pin") << systemFile << "[hostkeys]\nrelay2.example=" + k2 + "\n"
                                         << systemPins + QStringLiteral(" relay2.example=") + QString::fromLatin1(k2)
                                         << QStringLiteral("hh-") << 0;
        QTest::addRow("user turns HTTPS on")
            << systemFile << QByteArray("[service]\nstartPageHttps=true\n") << systemPins << QStringLiteral("hhh") << 0;
        // Blanking a system pin is refused and logged once, and the pin stays.
        QTest::addRow("user blanks a system pin")
            << systemFile << QByteArray("[hostkeys]\nrelay1.example=\n") << systemPins << QStringLiteral("hh-") << 1;
        // Case does not make a new host: RELAY1.example is the system's relay1.example, so the
        // replacement is refused.
        QTest::addRow("user replaces a system pin") << systemFile << "[hostkeys]\nRELAY1.example=" + k2 + "\n"
                                                    << systemPins << QStringLiteral("hh-") << 1;
        // Two refusals: an explicit false, and a value that is not yes or no, each logged.
        QTest::addRow("user turns HTTPS off")
            << systemFile << QByteArray("[service]\nspeedReportHttps=false\nlogUploadHttps=maybe\n") << systemPins
            << QStringLiteral("hh-") << 2;
        QTest::addRow("no system file: the user's pins and HTTPS")
            << QByteArray() << "[service]\nlogUploadHttps=true\n[hostkeys]\nrelay2.example=" + k2 + "\n"
            << QStringLiteral("relay2.example=") + QString::fromLatin1(k2) << QStringLiteral("-h-") << 0;
        // Without system pins or HTTPS, nothing constrains the user, so the user's own "false"
        // stands.
        QTest::addRow("no system pins: the user's HTTPS off holds")
            << QByteArray("[service]\nstartPageHttps=false\n") << QByteArray("[service]\nstartPageHttps=false\n")
            << QString() << QStringLiteral("---") << 0;
    }

    void userFileCannotWeakenTheSystems()
    {
        QFETCH(QByteArray, systemIni);
        QFETCH(QByteArray, userIni);
        QFETCH(QString, pins);
        QFETCH(QString, https);
        QFETCH(int, refusalsLogged);
        QTemporaryDir dir;
        // An empty column means no file, and fromFiles is given an empty path for it.
        const QString systemPath = systemIni.isEmpty() ? QString() : dir.filePath(QStringLiteral("system.ini"));
        const QString userPath = userIni.isEmpty() ? QString() : dir.filePath(QStringLiteral("user.ini"));
        QVERIFY(systemPath.isEmpty() || test::writeTestFile(systemPath, systemIni));
        QVERIFY(userPath.isEmpty() || test::writeTestFile(userPath, userIni));
        // Marks how long the log already is, so only the lines of this load are counted.
        const qsizetype logStart = test::logText().size();
        const ServiceEndpoints e = ServiceEndpoints::fromFiles(systemPath, userPath);
        QStringList got;
        for (auto it = e.hostKeys.cbegin(); it != e.hostKeys.cend(); ++it) {
            got << it.key() + QLatin1Char('=') + it.value();
        }
        // Sorted so that the comparison does not depend on the iteration order of hostKeys.
        got.sort();
        QCOMPARE(got.join(QLatin1Char(' ')), pins);
        // The three letters stand for speed report, log upload and start page: 'h' means HTTPS and
        // '-' means plain HTTP.
        const QString gotHttps = QString(e.speedReportHttps ? u'h' : u'-') + (e.logUploadHttps ? u'h' : u'-') +
                                 (e.startPageHttps ? u'h' : u'-');
        QCOMPARE(gotHttps, https);
        const QString log = test::logText().mid(logStart);
        QCOMPARE(int(log.count(QStringLiteral("cannot replace the system's pin")) +
                     log.count(QStringLiteral("cannot turn off HTTPS"))),
                 refusalsLogged);
    }
};

QM_TEST_MAIN(TestServiceEndpoints, QCoreApplication)
#include "tst_serviceendpoints.moc"
