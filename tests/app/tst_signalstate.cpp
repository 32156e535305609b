// The real executable ended by a signal while its directory still loads: the saved region was
// never shown in the window, so it must still be saved afterwards.
#include "support/AppUnderTest.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTcpServer>

#include <csignal>

using namespace qm::test;

class TestSignalState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedRegionOutlivesAnEarlySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
        QTest::addRow("SIGHUP") << int(SIGHUP);
    }

    void savedRegionOutlivesAnEarlySignal()
    {
        QFETCH(int, signalNumber);
        // An endpoint that accepts and never answers keeps the directory loading.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        AppUnderTest app;
        QVERIFY(
            app.writeServiceIni(QStringLiteral("[service]\nserverInfoHostA=127.0.0.1:%1\nserverInfoHostB=127.0.0.1:1\n")
                                    .arg(silent.serverPort())
                                    .toUtf8()));
        {
            QSettings saved(app.settingsFile(), QSettings::IniFormat);
            saved.setValue(QStringLiteral("quillmere.login"), QStringLiteral("kept"));
            saved.setValue(QStringLiteral("quillmere.region"), QStringLiteral("香港"));
        }

        QVERIFY(app.start());
        // The request is under way: the app has connected to the silent endpoint.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);

        app.sendSignal(signalNumber);
        QVERIFY(app.process().waitForFinished(15000));
        QCOMPARE(app.process().exitCode(), 0);
        const QString log = QString::fromUtf8(app.process().readAll());
        QVERIFY2(!log.contains(QStringLiteral("initDefaultSettings is invoked.")), "the directory was still loading");
        QSettings saved(app.settingsFile(), QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("quillmere.region")).toString(), QStringLiteral("香港"));
        QCOMPARE(saved.value(QStringLiteral("quillmere.login")).toString(), QStringLiteral("kept"));
    }
};

QM_TEST_MAIN(TestSignalState, QCoreApplication)
#include "tst_signalstate.moc"
