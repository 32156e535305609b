#include "platform/ChildProcess.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

using namespace qm;
using qm::test::processGone;

namespace {

// A launcher that runs its tool without exec: the shell stays, the tool is its child, and the tool's
// pid goes to `pidFile`. With `ignoreTerm` both ignore SIGTERM.
QStringList launcher(const QString& pidFile, bool ignoreTerm = false)
{
    const QString trap = ignoreTerm ? QStringLiteral("trap '' TERM; ") : QString();
    return {QStringLiteral("-c"), trap + QStringLiteral("sleep 300 & echo $! > \"$0\"; wait"), pidFile};
}

qint64 waitForPid(const QString& pidFile)
{
    qint64 pid = 0;
    (void)QTest::qWaitFor(
        [&] {
            QFile f(pidFile);
            pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
            return pid > 0;
        },
        10000);
    return pid;
}

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString pidFile() const { return m_dir.filePath(QStringLiteral("tool.pid")); }

private Q_SLOTS:
    void init() { QFile::remove(pidFile()); }

    // Whatever the reason, the failure comes from the event loop, so an owner still setting up is never re-entered.
    void startFailuresAreReportedLater_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("no-such-tool"));
        QTest::newRow("not executable") << m_dir.filePath(QStringLiteral("plain"));
        QTest::newRow("exec fails") << m_dir.filePath(QStringLiteral("bad-interpreter"));
    }
    void startFailuresAreReportedLater()
    {
        QFETCH(QString, program);
        QFile plain(m_dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QFile bad(m_dir.filePath(QStringLiteral("bad-interpreter")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("#!/nonexistent/interpreter\n");
        bad.close();
        bad.setPermissions(bad.permissions() | QFile::ExeOwner);

        ChildProcess child;
        QSignalSpy failed(&child, &ChildProcess::failedToStart);
        QSignalSpy ended(&child, &ChildProcess::ended);
        child.start(program, {});
        QCOMPARE(failed.size(), 0);
        QTRY_COMPARE(failed.size(), 1);
        QTest::qWait(50);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(ended.size(), 0);
    }

    // stop() returns at once; a group that ignores SIGTERM is killed when the grace runs out, the
    // tool a launcher left behind included.
    void stopEndsTheWholeGroup_data()
    {
        QTest::addColumn<bool>("ignoreTerm");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void stopEndsTheWholeGroup()
    {
        QFETCH(bool, ignoreTerm);
        ChildProcess child;
        QSignalSpy ended(&child, &ChildProcess::ended);
        QSignalSpy killed(&child, &ChildProcess::killedAfterGrace);
        child.start(QStringLiteral("/bin/sh"), launcher(pidFile(), ignoreTerm));
        const qint64 tool = waitForPid(pidFile());
        QVERIFY(tool > 0);

        child.stop(ignoreTerm ? 300 : 10000);
        QVERIFY(child.isRunning()); // nothing was waited for inside stop()
        QTRY_COMPARE(ended.size(), 1);
        QTRY_VERIFY(processGone(tool));
        QCOMPARE(killed.size(), ignoreTerm ? 1 : 0);
    }

    // An owner going away hears nothing more, and the object cleans up after itself.
    void disposeEndsTheGroupAndDeletesItself()
    {
        auto* child = new ChildProcess(this);
        int reports = 0;
        connect(child, &ChildProcess::ended, this, [&reports] { ++reports; });
        child->start(QStringLiteral("/bin/sh"), launcher(pidFile(), true));
        const qint64 tool = waitForPid(pidFile());
        QVERIFY(tool > 0);
        const QPointer<ChildProcess> watched(child);
        child->dispose(200);
        QCOMPARE(child->parent(), nullptr);
        QTRY_VERIFY(watched.isNull());
        QTRY_VERIFY(processGone(tool));
        QCOMPARE(reports, 0);
    }

    // Destroyed without dispose() while its child runs: the whole group is killed at once, the
    // destructor waits for nothing, and no report follows.
    void destroyedWhileTheChildRuns()
    {
        auto* child = new ChildProcess;
        int reports = 0;
        connect(child, &ChildProcess::ended, this, [&reports] { ++reports; });
        connect(child, &ChildProcess::failedToStart, this, [&reports] { ++reports; });
        child->start(QStringLiteral("/bin/sh"), launcher(pidFile(), true));
        const qint64 tool = waitForPid(pidFile());
        QVERIFY(tool > 0);
        const qint64 shell = child->pid();
        delete child;
        QTRY_VERIFY(processGone(tool));
        QTRY_VERIFY(processGone(shell));
        QCoreApplication::processEvents();
        QCOMPARE(reports, 0);
    }

    // A second start while the first child runs is refused and leaves that child alone; once it has
    // ended, the object starts again.
    void startTwice()
    {
        ChildProcess child;
        QSignalSpy ended(&child, &ChildProcess::ended);
        QSignalSpy failed(&child, &ChildProcess::failedToStart);
        child.start(QStringLiteral("/bin/sh"), launcher(pidFile()));
        const qint64 tool = waitForPid(pidFile());
        QVERIFY(tool > 0);
        const qint64 first = child.pid();
        const QString second = m_dir.filePath(QStringLiteral("second.ran"));
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("touch \"$0\""), second});
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().contains(QStringLiteral("already running")),
                 qPrintable(failed.first().first().toString()));
        QVERIFY(child.isRunning());
        QCOMPARE(child.pid(), first);
        QVERIFY(!processGone(tool));
        QCOMPARE(ended.size(), 0);
        QVERIFY(!QFile::exists(second));

        child.stop(2000);
        QTRY_COMPARE(ended.size(), 1);
        QTRY_VERIFY(processGone(tool));
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("touch \"$0\""), second});
        QTRY_COMPARE(ended.size(), 2);
        QVERIFY(QFile::exists(second));
        QCOMPARE(failed.size(), 1);
    }

    // A secret reaches the one child it was added for: not a child started later, by this object
    // or by another, nor one started while it still waits for its own.
    void secretReachesOnlyItsChild()
    {
        const QByteArray secret = "s3cret-for-one";
        auto reads = [this](ChildProcess& p, const QString& fdPath) {
            QByteArray out;
            connect(&p, &ChildProcess::output, this, [&out](const QByteArray& chunk) { out += chunk; });
            QSignalSpy ended(&p, &ChildProcess::ended);
            p.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("cat \"$0\" 2>/dev/null; echo end"), fdPath});
            [&] { QTRY_COMPARE(ended.size(), 1); }();
            p.disconnect(this);
            return out;
        };
        ChildProcess owner;
        const QString fd = owner.addSecretInput(secret);
        QVERIFY(fd.startsWith(QStringLiteral("/dev/fd/")));
        ChildProcess other;
        QCOMPARE(reads(other, fd), QByteArray("end\n")); // added, not yet handed on
        QCOMPARE(reads(owner, fd), secret + "end\n");
        QCOMPARE(reads(owner, fd), QByteArray("end\n")); // the same object's next child
        ChildProcess later;
        QCOMPARE(reads(later, fd), QByteArray("end\n"));
    }

    // The app killed with SIGKILL cannot end anything itself; the tool of a non-exec launcher still goes.
    void nothingOutlivesAKilledApp()
    {
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        driver.start(qEnvironmentVariable("QM_CHILD_DRIVER"),
                     QStringList{QStringLiteral("/bin/sh")} + launcher(pidFile(), true));
        QVERIFY(driver.waitForStarted());
        const qint64 tool = waitForPid(pidFile());
        QVERIFY(tool > 0);
        QVERIFY(!processGone(tool));

        ::kill(pid_t(driver.processId()), SIGKILL);
        QVERIFY(driver.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(tool), 10000);
    }
};

QM_TEST_MAIN(TestChildProcess, QCoreApplication)
#include "tst_childprocess.moc"
