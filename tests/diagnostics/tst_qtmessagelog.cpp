/*
 * Checks that installQtMessageLog routes Qt's own messages into the QMLogger log. Qt is made to
 * warn twice: once through QObject::connect with a missing signal, and once through a warning in a
 * named category. The previous handler is put back before the log is read. Each message must then
 * appear on exactly one line, in the log's timestamped line format.
 */
#include "diagnostics/QtMessageLog.h"
#include "platform/QMLogger.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace qm;

namespace {
// The category has the same name as Qt's TLS category, so a categorised warning can be raised
// without running any network code.
const QLoggingCategory& lcTls()
{
    static const QLoggingCategory category("qt.network.ssl");
    return category;
}
} // namespace

class TestQtMessageLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Complaints of Qt itself and categorised warnings land in the log, one line each, in its line format.
    void qtMessagesReachTheLog()
    {
        QTemporaryDir dir;
        QMLogger::initLogger(dir.path());
        // The returned handler is restored at 152, so the logger's handler does not stay installed
        // after this test.
        const QtMessageHandler previous = installQtMessageLog();
        QObject::connect(this, SIGNAL(absent()), this, SLOT(deleteLater())); // warned about by Qt itself
        qCWarning(lcTls) << "handshake failed";
        qInstallMessageHandler(previous);

        const QStringList own = test::logLines(QStringLiteral("No such signal"));
        QCOMPARE(own.size(), 1);
        // The pattern expects a UTC timestamp, the ":Qt:L" marker with a number, a token without
        // spaces, and then the quoted message with its level prefix.
        static const QRegularExpression shape(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000:Qt:L\\d+:\\S+ \"warning: QObject::connect: "));
        QVERIFY2(shape.match(own.first()).hasMatch(), qPrintable(own.first()));

        const QStringList tls = test::logLines(QStringLiteral("handshake failed"));
        QCOMPARE(tls.size(), 1);
        // A categorised warning must carry its category name in front of the quoted message.
        QVERIFY2(tls.first().contains(QStringLiteral(":Qt:L")) &&
                     tls.first().contains(QStringLiteral(":qt.network.ssl \"warning: handshake failed\"")),
                 qPrintable(tls.first()));
    }
};

QM_TEST_MAIN(TestQtMessageLog, QCoreApplication)
#include "tst_qtmessagelog.moc"
