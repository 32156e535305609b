// The deployment file: HTTPS where asked, relay host keys as pinned, nothing else changed.
#include "directory/ServiceEndpoints.h"
#include "platform/QMLogger.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace qm::test;

class TestServiceEndpoints : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QMLogger::initLogger(m_dir.path()); }

    void plainHttpByDefault()
    {
        const ServiceEndpoints e = ServiceEndpoints::defaults();
        QCOMPARE(e.speedReportUrl().scheme(), QStringLiteral("http"));
        QCOMPARE(e.logUploadUrl().scheme(), QStringLiteral("http"));
        QVERIFY(e.startPageBase().startsWith(QStringLiteral("http://")));
        QVERIFY(e.hostKeys.isEmpty());
    }

    void httpsAndPins()
    {
        const QString ini = m_dir.filePath(QStringLiteral("service.ini"));
        QVERIFY(writeTestFile(ini, "[service]\n"
                                   "reportHost=report.example\nsupportHost=support.example\nstartPageHost=www.example\n"
                                   "speedReportHttps=true\nlogUploadHttps=yes\nstartPageHttps=maybe\n"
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
        QCOMPARE(e.hostKeys.value(QStringLiteral("relay1.example")),
                 QStringLiteral("SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ"));
        QCOMPARE(e.hostKeys.value(QStringLiteral("127.0.0.2")),
                 QStringLiteral("a3:5b:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd"));
        // A malformed pin is kept so that its relay is refused, never trusted on first contact.
        QCOMPARE(e.hostKeys.value(QStringLiteral("relay2.example")), QStringLiteral("-oProxyCommand=x"));
        QVERIFY(!e.hostKeys.contains(QStringLiteral("127.1")));
        QCOMPARE(e.hostKeys.size(), 3);
    }
};

QM_TEST_MAIN(TestServiceEndpoints, QCoreApplication)
#include "tst_serviceendpoints.moc"
