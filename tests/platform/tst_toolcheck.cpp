/*
 * Tests ToolCheck, which runs each tool's launcher from a resource directory with a timeout, then
 * reports once through finished with results and the missing subset. One fake directory covers a
 * missing target, a non-executable file, an absent file and a hung tool; a second test runs the
 * shipped launchers on this machine. The same file checks that AlertDetails maps tool output and
 * network errors to alert causes, and that UiTexts turns those causes into detail texts.
 */
#include "platform/AlertDetails.h"
#include "platform/ToolCheck.h"
#include "support/TestMain.h"
#include "ui/UiTexts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;

namespace {
// The parent directories are made first, so nested bundle paths work. Owner-only permissions,
// without ExeOwner when executable is false, give a launcher that exists but cannot run.
void writeLauncher(const QString& path, const QByteArray& script, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    file.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                   : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

class TestToolCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One fake resource directory with each way a tool can be missing: the outcome names the tool
    // and its Debian package, and a hung tool does not hold the check.
    void reportsWhatIsMissing()
    {
        QTemporaryDir dir;
        // The script runs but exec fails, which is the shape of a launcher whose package has been
        // removed.
        writeLauncher(dir.filePath(u"zazi"_qs), "#!/bin/sh\nexec /nonexistent/pscp \"$@\"\n"); // package removed
        // This file exists but lacks the execute bit.
        writeLauncher(dir.filePath(u"Chromium.app/Contents/MacOS/Chromium"_qs), "#!/bin/sh\nexit 0\n", false);
        // The script sleeps far longer than the 500 ms timeout set below.
        writeLauncher(dir.filePath(u"hangs"_qs), "#!/bin/sh\nexec sleep 30\n");
        // It prints a version only when given -V, the argument its tool entry passes.
        writeLauncher(dir.filePath(u"fine"_qs), "#!/bin/sh\n[ \"$1\" = -V ] && echo 'fine 1.0'\n");
        // radu is not there at all.
        QList<ToolCheck::Tool> tools = ToolCheck::standardTools();
        tools.append({u"hangs"_qs, u"hangs"_qs, u"hangs-pkg"_qs, {u"-V"_qs}});
        tools.append({u"fine"_qs, u"fine"_qs, u"fine-pkg"_qs, {u"-V"_qs}});

        ToolCheck check(dir.path(), tools);
        // The short timeout makes the check kill the hung tool long before the spy's 10 s wait
        // runs out.
        check.setTimeoutMs(500);
        QSignalSpy finished(&check, &ToolCheck::finished);
        check.start();
        // start returns before any result exists, so the outcome comes only through the signal.
        QVERIFY(finished.isEmpty()); // nothing reported before start() returns
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);

        QStringList missing;
        for (const ToolCheck::Result& r : check.missing()) {
            missing << r.tool.program + u'/' + r.tool.package;
        }
        // The missing list follows the order of the tools list: the standard tools first, then the
        // appended hung tool; fine does not appear.
        QCOMPARE(missing, (QStringList{u"plink/putty-tools"_qs, u"pscp/putty-tools"_qs, u"chromium/chromium"_qs,
                                       u"hangs/hangs-pkg"_qs}));
        // The last tool, fine, answered its -V and counts as ok.
        QVERIFY(check.results().last().ok);
        QTest::qWait(100);
        // After the pause, the hung tool's process end, once it has been killed, must not emit
        // finished a second time.
        QCOMPARE(finished.size(), 1); // the killed tool's late end changes nothing
    }

    // The launchers this build ships, against the tools installed on this machine.
    void shippedLaunchersRun()
    {
        // With no tools list given, the check runs the standard set from the build's bin
        // directory. The 30 s wait allows for slow real tools.
        ToolCheck check(qm::test::TestEnv::binDir());
        QSignalSpy finished(&check, &ToolCheck::finished);
        check.start();
        QVERIFY(finished.wait(30000));
        for (const ToolCheck::Result& r : check.results()) {
            // A failing launcher is named together with the problem the check recorded.
            QVERIFY2(r.ok, qPrintable(r.tool.launcher + u": "_qs + r.problem));
        }
    }

    void causes_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("cause");
        // Host key and DNS text are recognised from the output. A refused connection has no cause
        // of its own and maps to Unknown.
        QTest::newRow("host key") << QByteArray("WARNING - POTENTIAL SECURITY BREACH!\nThe host key does not match")
                                  << int(AlertCause::HostKeyChanged);
        QTest::newRow("dns") << QByteArray("Unable to open connection:\nName or service not known\n")
                             << int(AlertCause::DnsFailed);
        QTest::newRow("refused") << QByteArray("FATAL ERROR: Connection refused\n") << int(AlertCause::Unknown);
    }
    void causes()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, cause);
        QCOMPARE(int(AlertDetails::fromToolOutput(output)), cause);
    }

    void detailTexts()
    {
        // The ToolMissing text takes the program and the package as its two arguments.
        QCOMPARE(
            UiTexts::alertDetail(AlertCause::ToolMissing, u"plink"_qs, u"putty-tools"_qs),
            u"必要なプログラム plink が見つからないか、起動できません。putty-tools パッケージをインストールしてから、"
            u"Quillmere を再度起動してください。"_qs);
        // The port argument is placed at the start of the ForwardPortTaken text.
        QVERIFY(UiTexts::alertDetail(AlertCause::ForwardPortTaken, u"3333"_qs).startsWith(u"ポート 3333 は"_qs));
        // Unknown has no detail text at all.
        QVERIFY(UiTexts::alertDetail(AlertCause::Unknown).isEmpty());
        QCOMPARE(AlertDetails::fromNetworkError(QNetworkReply::HostNotFoundError), AlertCause::DnsFailed);
        QCOMPARE(AlertDetails::fromNetworkError(QNetworkReply::SslHandshakeFailedError), AlertCause::TlsRefused);
        // A timeout, unlike host-not-found and a failed TLS handshake, maps to Unknown.
        QCOMPARE(AlertDetails::fromNetworkError(QNetworkReply::TimeoutError), AlertCause::Unknown);
    }
};

QM_TEST_MAIN(TestToolCheck, QCoreApplication)
#include "tst_toolcheck.moc"
