#include "chooser/ServerChooser.h"
#include "diagnostics/QMEnv.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTest>

#include <algorithm>

using namespace qm;

// A real check against the shaped relays (about 512, 1024 and 1536 kB/s; see stack_shaped_up) with
// the real copy tool.
class TestChooserShaped : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ranksTheRelaysByTheirShaping();
};

void TestChooserShaped::ranksTheRelaysByTheirShaping()
{
    QMLogger::initLogger(QMEnv::getQuillmereDir());
    HttpClient http;
    // Nothing listens on port 9 of the namespace's loopback: the report fails fast, which is fine here.
    ServerChooser chooser(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")),
                          QStringLiteral("qmrelay"), QStringLiteral("qm-relay-pass"),
                          QStringLiteral("/var/quillmere/file"), &http,
                          QUrl(QStringLiteral("http://127.0.0.1:9/server")));
    const SshServerList relays{std::make_shared<SshServer>(QStringLiteral("127.0.0.2"), QStringLiteral("2022")),
                               std::make_shared<SshServer>(QStringLiteral("127.0.0.3"), QStringLiteral("2022")),
                               std::make_shared<SshServer>(QStringLiteral("127.0.0.4"), QStringLiteral("2022"))};
    const QHash<QString, double> shaping{{QStringLiteral("127.0.0.2"), 512.0},
                                         {QStringLiteral("127.0.0.3"), 1024.0},
                                         {QStringLiteral("127.0.0.4"), 1536.0}};

    QElapsedTimer clock;
    QHash<QString, qint64> copyMs;
    connect(&chooser, &ServerChooser::speedMeasured, this,
            [&](const SshServerPtr& s) { copyMs.insert(s->host(), clock.elapsed()); });
    bool done = false;
    qint64 waitMs = 0;
    clock.start();
    chooser.checkNetworkSpeed(relays, [&](const SshServerList&) {
        done = true;
        waitMs = clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 70000);
    QVERIFY2(waitMs >= 11000 && waitMs < 62000, qPrintable(QString::number(waitMs)));
    QTRY_COMPARE_WITH_TIMEOUT(copyMs.size(), 3, 90000);

    SshServerList ranked = relays;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const SshServerPtr& a, const SshServerPtr& b) { return a->speed() > b->speed(); });
    QStringList order;
    for (const SshServerPtr& s : ranked) {
        qInfo("%s: %s kB/s after a copy of %.1f s", qPrintable(s->host()), qPrintable(QString::number(s->speed())),
              copyMs.value(s->host()) / 1000.0);
        order.append(s->host());
    }
    QCOMPARE(order,
             (QStringList{QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.2")}));
    for (const SshServerPtr& s : relays) {
        QVERIFY2(s->speed() > 0.0, qPrintable(s->host()));
        // Measured, then removed: copies must not pile up over relays and logins.
        const QString copy =
            QMEnv::getQuillmereDir() + QStringLiteral("/file_") + s->host() + QLatin1Char('_') + s->port();
        QVERIFY2(!QFile::exists(copy), qPrintable(copy));
        // The tool's rate counts whole seconds: the shaping keeps every copy long enough to be checked.
        QVERIFY2(copyMs.value(s->host()) >= 4000,
                 qPrintable(s->host() + QStringLiteral(" copied in %1 ms").arg(copyMs.value(s->host()))));
        const double shaped = shaping.value(s->host());
        QVERIFY2(std::abs(s->speed() - shaped) <= 0.3 * shaped,
                 qPrintable(s->host() + QStringLiteral(": ") + QString::number(s->speed())));
    }
    // Each copy met the relay's unknown host key once, and was the one to answer it.
    QFile log(QMLogger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count(":dataReady \"The program enters Y\""), 3);
    QCOMPARE(chooser.runningCopies(), 0);
}

QM_TEST_MAIN(TestChooserShaped, QCoreApplication)
#include "tst_chooser_shaped.moc"
