// The real executable ended by a signal while its directory still loads: the saved region was
// never shown in the window, so it must still be saved afterwards.
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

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
        QTemporaryDir home;
        QTemporaryDir res;
        QFile ini(res.filePath(QStringLiteral("service.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[service]\nserverInfoHostA=127.0.0.1:%1\nserverInfoHostB=127.0.0.1:1\n")
                      .arg(silent.serverPort())
                      .toUtf8());
        ini.close();
        const QString settingsFile = home.filePath(QStringLiteral("config/Quillmere/Quillmere.ini"));
        {
            QSettings saved(settingsFile, QSettings::IniFormat);
            saved.setValue(QStringLiteral("quillmere.login"), QStringLiteral("kept"));
            saved.setValue(QStringLiteral("quillmere.region"), QStringLiteral("香港"));
        }

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), res.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QM_BIN_DIR "/quillmere"), {});
        QVERIFY(app.waitForStarted());
        // The request is under way: the app has connected to the silent endpoint.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);

        ::kill(pid_t(app.processId()), signalNumber);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitCode(), 0);
        const QString log = QString::fromUtf8(app.readAll());
        QVERIFY2(!log.contains(QStringLiteral("initDefaultSettings is invoked.")), "the directory was still loading");
        QSettings saved(settingsFile, QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("quillmere.region")).toString(), QStringLiteral("香港"));
        QCOMPARE(saved.value(QStringLiteral("quillmere.login")).toString(), QStringLiteral("kept"));
    }
};

QM_TEST_MAIN(TestSignalState, QCoreApplication)
#include "tst_signalstate.moc"
