// The real executable against hostile directory answers just under the size cap: each is dealt
// with in bounded time, and a SIGTERM then ends the app cleanly.
#include "support/AppUnderTest.h"
#include "support/LocalService.h"
#include "support/TestMain.h"

#include <QCoreApplication>

#include <csignal>

namespace {
// 4 × 1024 × 1024 − 1024 = 4,193,280 bytes, one KiB below 4 MiB.
constexpr qsizetype kJustUnderCap = 4 * 1024 * 1024 - 1024;

// Appends whole units while another unit plus the tail still fits below the cap. With a cap of 20,
// a 10-byte body, a 3-byte unit and a 5-byte tail, it appends once (10+3+5=18<20) and stops at 13
// (13+3+5=21), returning 18 bytes.
QByteArray upTo(QByteArray body, const QByteArray& unit, const QByteArray& tail)
{
    while (body.size() + unit.size() + tail.size() < kJustUnderCap) {
        body += unit;
    }
    return body + tail;
}
} // namespace

using namespace qm::test;

class TestHostileAnswer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handledAndQuit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        const QByteArray head = "<user remoteFileName='/var/quillmere/file'>";
        // Each "<a>" opens one more level, so the document nests far past the 64-level limit the
        // log line names.
        QTest::addRow("deep nesting") << upTo(head, "<a>", "</user>") << "nests elements more than 64 deep";
        QTest::addRow("one element, all attributes")
            << upTo(head + "<b", " a='x'", "/></user>") << "more than 32 attributes";
        QTest::addRow("entity declarations")
            << upTo("<!DOCTYPE user [", "<!ENTITY e 'xxxxxxxxxxxxxxxxxxxx'>", "]><user remoteFileName='/f'/>")
            << "document type or other declaration";
        // Each unit is one server, so the count passes the 5000 that the log says are kept.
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
        AppUnderTest app;
        // Host A points at the local service, and the service's CA file is given so its
        // certificate is accepted.
        QVERIFY(app.writeServiceIni("[service]\nserverInfoHostA=localhost:" + QByteArray::number(svc.httpsPort()) +
                                    "\nserverInfoHostB=127.0.0.1:1\ncaFile=" + svc.caFile().toUtf8() + "\n"));
        // The app's error output is forwarded to the test's own, so it shows up when a row fails.
        QVERIFY(app.start(QProcess::ForwardedErrorChannel));
        // Unbounded parsing took minutes here.
        QTRY_VERIFY_WITH_TIMEOUT(app.logText().contains(logged), 20000);
        // Sent only once the answer has been handled. An exit code of 0 with NormalExit shows the
        // app caught SIGTERM itself, because a process killed by the signal is reported as a
        // crash.
        app.sendSignal(SIGTERM);
        QVERIFY(app.process().waitForFinished(10000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }
};

QM_TEST_MAIN(TestHostileAnswer, QCoreApplication)
#include "tst_hostileanswer.moc"
