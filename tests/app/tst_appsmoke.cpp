// The real executable, started offscreen: it comes up, and a SIGTERM (a session logout) ends it
// cleanly with its settings written and its log in place.
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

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
        QTemporaryDir home;
        QTemporaryDir res;
        QFile ini(res.filePath(QStringLiteral("service.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[service]\nserverInfoHostA=127.0.0.1:1\nserverInfoHostB=127.0.0.1:1\n");
        ini.close();

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), res.path());
        // A session of its own: a running Quillmere of the machine's user is not this test's.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QM_BIN_DIR "/quillmere"), {});
        QVERIFY(app.waitForStarted());
        const QString log = home.filePath(QStringLiteral("data/Quillmere/quillmere.log"));
        auto logText = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("initDefaultSettings is invoked.")), 10000);

        ::kill(pid_t(app.processId()), signalNumber);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("config/Quillmere/Quillmere.ini"))));
        QVERIFY(logText().startsWith(QStringLiteral("Start Quillmere log.\n")));
    }
};

QM_TEST_MAIN(TestAppSmoke, QCoreApplication)
#include "tst_appsmoke.moc"
