// The real executable, started offscreen: it comes up, and a SIGTERM (a session logout) ends it
// cleanly with its settings written and its log in place.
#include "support/AppUnderTest.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>

using namespace qm::test;

class TestAppSmoke : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sigtermEndsCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addRow("SIGTERM") << int(SIGTERM);
        QTest::addRow("SIGINT") << int(SIGINT);
    }

    void sigtermEndsCleanly()
    {
        QFETCH(int, signalNumber);
        AppUnderTest app;
        QVERIFY(app.writeServiceIni("[service]\nserverInfoHostA=127.0.0.1:1\nserverInfoHostB=127.0.0.1:1\n"));
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(app.logText().contains(QStringLiteral("initDefaultSettings is invoked.")), 10000);

        app.sendSignal(signalNumber);
        QVERIFY(app.process().waitForFinished(15000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY(QFile::exists(app.settingsFile()));
        QVERIFY(app.logText().startsWith(QStringLiteral("Start Quillmere log.\n")));
    }
};

QM_TEST_MAIN(TestAppSmoke, QCoreApplication)
#include "tst_appsmoke.moc"
