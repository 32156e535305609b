// The deployment file: what it may change, what it may not, and what the log says about it.
#include "diagnostics/QMEnv.h"
#include "diagnostics/QMLogger.h"
#include "directory/ServiceEndpoints.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace qm;

class TestServiceEndpoints : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void init() { QMLogger::initLogger(QMEnv::getQuillmereDir()); }

    void missingFileGivesTheDefaults()
    {
        const ServiceEndpoints e = ServiceEndpoints::load(m_dir.filePath(QStringLiteral("absent.ini")));
        QCOMPARE(e.serverInfoHostA, QStringLiteral("info.quillmere.example"));
        QCOMPARE(e.serverInfoHostB, QStringLiteral("info2.quillmere.example"));
        QCOMPARE(e.reportHost, QStringLiteral("info.quillmere.example"));
        QCOMPARE(e.supportHost, QStringLiteral("support.quillmere.example"));
        QCOMPARE(e.relayHosts.size(), 5);
        QCOMPARE(e.caFile, QString());
    }

    void file_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("reportHost");
        QTest::addColumn<QStringList>("relayHosts");
        QTest::addColumn<QString>("caFile"); // relative: to the file's directory
        QTest::addColumn<QStringList>("logged");
        const QStringList builtIn{
            QStringLiteral("hk01.relay.quillmere.example"), QStringLiteral("hk02.relay.quillmere.example"),
            QStringLiteral("tyo01.relay.quillmere.example"), QStringLiteral("tyo02.relay.quillmere.example"),
            QStringLiteral("osa01.relay.quillmere.example")};
        QTest::addRow("report host follows host A")
            << QByteArray("[service]\nserverInfoHostA = dir.example:8443\n") << QStringLiteral("dir.example:8443")
            << builtIn << QString() << QStringList();
        QTest::addRow("report host of its own")
            << QByteArray("[service]\nserverInfoHostA=dir.example\nreportHost=report.example\n")
            << QStringLiteral("report.example") << builtIn << QString() << QStringList();
        QTest::addRow("blank report host falls back to host A")
            << QByteArray("[service]\nserverInfoHostA=dir.example\nreportHost=   \n") << QStringLiteral("dir.example")
            << builtIn << QString() << QStringList();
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
        QCOMPARE(e.speedReportUrl().toString(), QStringLiteral("http://") + reportHost + QStringLiteral("/server"));
        QCOMPARE(e.relayHosts, relayHosts);
        QCOMPARE(e.caFile,
                 caFile.isEmpty() || caFile.startsWith(QLatin1Char('/')) ? caFile : dir + QLatin1Char('/') + caFile);
        const QString log = test::logText();
        for (const QString& part : logged) {
            QVERIFY2(log.contains(part), qPrintable(part + QStringLiteral(" in:\n") + log));
        }
        if (logged.isEmpty()) {
            QVERIFY2(!log.contains(QStringLiteral("Ignoring")), qPrintable(log));
        }
    }
};

QM_TEST_MAIN(TestServiceEndpoints, QCoreApplication)
#include "tst_serviceendpoints.moc"
