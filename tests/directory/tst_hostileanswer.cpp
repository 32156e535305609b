// The real executable against hostile directory answers just under the size cap: each is dealt
// with in bounded time, and a SIGTERM then ends the app cleanly.
#include "support/LocalService.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {
constexpr qsizetype kJustUnderCap = 4 * 1024 * 1024 - 1024;

QByteArray upTo(QByteArray body, const QByteArray& unit, const QByteArray& tail)
{
    while (body.size() + unit.size() + tail.size() < kJustUnderCap) {
        body += unit;
    }
    return body + tail;
}
} // namespace

class TestHostileAnswer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handledAndQuit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        const QByteArray head = "<user remoteFileName='/var/quillmere/file'>";
        QTest::addRow("deep nesting") << upTo(head, "<a>", "</user>") << "nests elements more than 64 deep";
        QTest::addRow("one element, all attributes")
            << upTo(head + "<b", " a='x'", "/></user>") << "more than 32 attributes";
        QTest::addRow("entity declarations")
            << upTo("<!DOCTYPE user [", "<!ENTITY e 'xxxxxxxxxxxxxxxxxxxx'>", "]><user remoteFileName='/f'/>")
            << "document type or other declaration";
        QTest::addRow("tens of thousands of servers")
            << upTo(head + "<regions><region id='1' name='A'/></regions><servers>",
                    "<server host='relay.example' port='22' display='d' regions='1'/>", "</servers></user>")
            << "server elements beyond the first 5000.";
    }

    void handledAndQuit()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        LocalService svc({1, 0, 0, {}});
        QVERIFY2(svc.start(), qPrintable(svc.errorString()));
        QVERIFY(svc.setDirectory(body));
        QTemporaryDir home;
        QTemporaryDir res;
        QFile ini(res.filePath(QStringLiteral("service.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[service]\nserverInfoHostA=localhost:" + QByteArray::number(svc.httpsPort()) +
                  "\nserverInfoHostB=127.0.0.1:1\ncaFile=" + svc.caFile().toUtf8() + "\n");
        ini.close();

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), res.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(QStringLiteral(QM_BIN_DIR "/quillmere"), {});
        QVERIFY(app.waitForStarted());
        const QString log = home.filePath(QStringLiteral("data/Quillmere/quillmere.log"));
        auto logText = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // Unbounded parsing took minutes here.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(logged), 20000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QM_TEST_MAIN(TestHostileAnswer, QCoreApplication)
#include "tst_hostileanswer.moc"
