// The log upload on its own: what is sent, and each way it can fail, with what standard output says.
#include "diagnostics/LogUpload.h"
#include "diagnostics/QMEnv.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "support/LocalService.h"
#include "support/StdoutCapture.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>

#include <optional>

using namespace qm;

class TestLogUpload : public QObject {
    Q_OBJECT
private:
    // One service for all rows, started once in initTestCase, so its request list builds up from
    // row to row.
    LocalService m_service{{0, 1, 1, {}}};

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_service.start(), qPrintable(m_service.errorString())); }

    void init()
    {
        QMLogger::initLogger(QMEnv::getQuillmereDir());
        // The message holds &, =, +, quotes and a line end, all of which form encoding must
        // escape, so the field comparison at the end checks that the body went through the
        // encoding unchanged.
        QM_LOG(QStringLiteral("a line with & and = and + and \"quotes\"\nand a line end"));
    }

    void cleanup()
    {
        // Undoes the "directory" row, which replaced the log file with a directory; rmdir only
        // removes an empty directory, so a regular log file stays in place.
        QDir().rmdir(QMLogger::logFilePath());
        // Resets the upload status that the "error" row sets on the shared service, so later rows
        // get the service's usual answer.
        m_service.setStatus(QStringLiteral("upload"), 0);
    }

    void upload_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("printed"); // part of what standard output shows
        QTest::addRow("log sent") << "log" << true << true << "Sending the log (";
        QTest::addRow("log missing") << "missing" << false << false
                                     << "Can't open fileHandle No such file or directory";
        QTest::addRow("log unreadable") << "directory" << false << false << "Can't open fileHandle ";
        QTest::addRow("log not UTF-8") << "not utf-8" << false << false
                                       << "Can't open fileHandle the log is not UTF-8 text";
        QTest::addRow("endpoint refuses") << "refused" << false << false << "Can't open fileHandle Connection refused";
        // The silent port accepts but never answers, so the stall limit set below ends the
        // request.
        QTest::addRow("endpoint never answers") << "silent" << false << false << "Can't open fileHandle ";
        // The request reaches the service and is recorded, hence sent is true, but the status
        // makes the upload report failure.
        QTest::addRow("endpoint answers 500") << "error" << false << true << "Can't open fileHandle HTTP status 500";
    }

    void upload()
    {
        QFETCH(QString, situation);
        QFETCH(bool, ok);
        QFETCH(bool, sent);
        QFETCH(QString, printed);
        const QString log = QMLogger::logFilePath();
        QUrl url(m_service.httpBase() + QStringLiteral("/upload"));
        if (situation == QLatin1String("missing")) {
            QVERIFY(QFile::remove(log));
        } else if (situation == QLatin1String("directory")) {
            QVERIFY(QFile::remove(log));
            QVERIFY(QDir().mkdir(log));
        } else if (situation == QLatin1String("not utf-8")) {
            QFile f(log);
            QVERIFY(f.open(QIODevice::Append));
            f.write("\xff\xfe broken\n");
        } else if (situation == QLatin1String("refused")) {
            // The server is destroyed when this branch ends, so its port is closed again before
            // the upload connects to it, and the upload gets a refusal.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(closed.serverPort()));
        } else if (situation == QLatin1String("silent")) {
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(m_service.silentPort()));
        } else if (situation == QLatin1String("error")) {
            QVERIFY(m_service.setStatus(QStringLiteral("upload"), 500));
        }
        // Read after the row's setup, so the "not utf-8" row's appended bytes are part of what
        // must come back unchanged.
        const QByteArray logBefore = test::readTestFile(log);
        // The request count is taken as a baseline because the shared service keeps the requests
        // from earlier rows.
        const int before = int(m_service.requests(QStringLiteral("/upload")).size());

        HttpClient http;
        // Short limits make the silent endpoint fail well within the 15 s wait below.
        http.setTimeouts(500, 2000);
        LogUpload upload(&http, url);
        // An empty optional means the callback has not run yet, which is different from a reported
        // false.
        std::optional<bool> result;
        QByteArray out;
        {
            // The capture only spans the upload and the wait, so QTest's own messages after the
            // block are not taken into out.
            test::StdoutCapture capture;
            upload.uploadLogFile(QStringLiteral("u 1"), [&result](bool done) { result = done; });
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
            out = capture.text();
        }
        QCOMPARE(*result, ok);
        QVERIFY2(out.contains(printed.toUtf8()), out.constData());
        // The body (the user's log) is never printed.
        QVERIFY2(!out.contains("Start%20Quillmere%20log") && !out.contains("qmid="), out.constData());
        // For rows that send nothing, the expected count equals the baseline and is already met.
        const QList<QJsonObject> uploads =
            m_service.waitForRequests(QStringLiteral("/upload"), before + (sent ? 1 : 0));
        QCOMPARE(uploads.size(), before + (sent ? 1 : 0));
        if (sent) {
            const QJsonObject form = uploads.last().value(QStringLiteral("form")).toObject();
            // Form fields come back as arrays of values, and the id with a space must be decoded
            // to exactly "u 1".
            QCOMPARE(form.value(QStringLiteral("qmid")).toArray().first().toString(), QStringLiteral("u 1"));
            QCOMPARE(form.value(QStringLiteral("log")).toArray().first().toString().toUtf8(), logBefore);
        }
        // The upload leaves the log as it was and writes no line of its own to it.
        QCOMPARE(test::readTestFile(log), logBefore);
    }
};

QM_TEST_MAIN(TestLogUpload, QCoreApplication)
#include "tst_logupload.moc"
