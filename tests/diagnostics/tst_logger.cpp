/*
 * Tests the logger's line format and its one-file-per-run rotation, which keeps one previous file.
 * It also covers the size limit, a removed, unwritable or uncreatable log file, concurrent
 * writers, the per-tool output budget, and QMEnv's data and tool profile directories. Most
 * functions point QMLogger::initLogger at a fresh temporary directory and read the file back with
 * fileLines. Functions that change process-wide state, the size limit or XDG_DATA_HOME, restore it
 * so later functions see defaults. QMEnv::resetForTesting drops the cached directory whenever the
 * environment changes.
 */
#include "diagnostics/OutputLogBudget.h"
#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

namespace {
// Reads a text file as lines, dropping the last character first so the trailing newline yields no
// empty last entry; a file that cannot be opened gives an empty list.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString text = QString::fromUtf8(f.readAll());
    text.chop(1);
    return text.split(QLatin1Char('\n'));
}
} // namespace

class TestLogger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // A fixed time string keeps the expected lines exact.
        const QString t = QStringLiteral("2026-12-05 04:59:00 +0000");
        // Only the part after the last slash of the file name is written; a name without a slash
        // stays whole, and an empty one leaves the field empty.
        QTest::addRow("path") << "/src/tunnel/ConnectionManager"
                              << "Connecting to H ..."
                              << t + ":ConnectionManager:L84:connect \"Connecting to H ...\"\n";
        QTest::addRow("no slash") << "Plain.cpp"
                                  << "m" << t + ":Plain.cpp:L84:connect \"m\"\n";
        QTest::addRow("empty file") << ""
                                    << "m" << t + "::L84:connect \"m\"\n";
        // Quotes and line ends in the message are written as they are, not escaped.
        QTest::addRow("quotes and line ends kept") << "a/b"
                                                   << "say \"hi\"\nbye" << t + ":b:L84:connect \"say \"hi\"\nbye\"\n";
    }

    void lineFormat()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(QMLogger::formatLine(QStringLiteral("2026-12-05 04:59:00 +0000"), message, QStringLiteral("connect"),
                                      file, 84),
                 expected);
    }

    // Each run starts a fresh file; the run before it stays as quillmere.log.1, older ones go.
    void freshFileEachRunPreviousKept()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("quillmere.log"));
        const QString previous = current + QStringLiteral(".1");
        // Three runs in one directory: the first file should be gone, the second kept as .1, and
        // the third current.
        for (const char* run : {"first run", "second run", "third run"}) {
            QMLogger::initLogger(dir.path());
            QM_LOG(QString::fromLatin1(run));
        }
        const QStringList lines = fileLines(current);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("Start Quillmere log."));
        // Timestamps are in +0000, the file is given by its base name, and the function is the one
        // where QM_LOG was called.
        static const QRegularExpression shape(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000:tst_logger\.cpp:L\d+:freshFileEachRunPreviousKept "third run"$)"));
        QVERIFY2(shape.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
        const QStringList kept = fileLines(previous);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.first(), QStringLiteral("Start Quillmere log."));
        QVERIFY2(kept.at(1).endsWith(QStringLiteral(" \"second run\"")), qPrintable(kept.at(1)));
        // Exactly two files: the first run's log was deleted rather than kept as .2.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // The file stops at its limit with one line saying so; lines keep reaching standard output
    // (not checked here) and the next run starts below the limit again.
    void sizeLimit()
    {
        QTemporaryDir dir;
        const QString current = dir.filePath(QStringLiteral("quillmere.log"));
        constexpr qint64 limit = 4096;
        QMLogger::setMaxFileSize(limit);
        // The limit is the whole process's: a failed check here must not leave it for the next rows.
        const auto restore = qScopeGuard([] { QMLogger::setMaxFileSize(QMLogger::DefaultMaxFileSize); });
        QMLogger::initLogger(dir.path());
        // 200 lines of over 100 bytes each make more than 20000 bytes, far past the 4096 limit.
        for (int i = 0; i < 200; ++i) {
            QM_LOG(QStringLiteral("flood %1 ").arg(i) + QString(100, QLatin1Char('x')));
        }
        QStringList lines = fileLines(current);
        // The file may run past the limit only by the closing notice and a last line, allowed here
        // up to 300 bytes.
        QVERIFY(QFileInfo(current).size() <= limit + 300);
        QVERIFY2(lines.last().endsWith(QStringLiteral(":log \"The log file has reached its size limit of 4096 "
                                                      "bytes; further lines go to standard output only.\"")),
                 qPrintable(lines.last()));
        // The notice is written once, not at every refused line.
        QCOMPARE(lines.filter(QStringLiteral("size limit")).size(), 1);
        QVERIFY(lines.at(lines.size() - 2).contains(QStringLiteral("flood ")));

        // A new run starts an empty file, so its start line and one message are all it holds.
        QMLogger::initLogger(dir.path());
        QM_LOG(QStringLiteral("next run"));
        lines = fileLines(current);
        QCOMPARE(lines.size(), 2);
    }

    // A tool's output is logged up to its budget, then counted; the count is one closing line.
    void outputBudget()
    {
        // Trace with 10 bytes and 3 pieces: 4 and 4 make 8 and are kept, a further 4 would make 12
        // and is refused, and after that refusal even a 1 that would fit is refused.
        OutputLogBudget budget(10, 3);
        QVERIFY(budget.admit(4));
        QVERIFY(budget.admit(4));
        QVERIFY(!budget.admit(4));                                         // over the bytes
        QVERIFY(!budget.admit(1));                                         // fits, but nothing after a gap
        // With 2 bytes left, abc keeps its last two, so the left-out tally becomes 3 pieces of 4,
        // 1 and 1 bytes, 6 in all.
        QCOMPARE(budget.fit(QStringLiteral("abc")), QStringLiteral("bc")); // the end of the text, as far as it goes
        QCOMPARE(budget.leftOutLine(),
                 QStringLiteral("3 pieces (6 bytes) of this tool's output were left out of the log."));

        OutputLogBudget chunks(1000, 2);
        QVERIFY(chunks.admit(1));
        QVERIFY(chunks.admit(1));
        QVERIFY(!chunks.admit(1)); // over the count
        OutputLogBudget utf8(4, 10);
        // xxéé is 6 bytes in UTF-8; the last 4 are the two é, so cutting at the byte budget never
        // splits a character.
        QCOMPARE(utf8.fit(QStringLiteral("xx\u00e9\u00e9")), QStringLiteral("\u00e9\u00e9")); // never half a character
        // Once the budget is spent, a further piece yields nothing.
        QCOMPARE(utf8.fit(QStringLiteral("\u00e9")), QString());
        // A budget that left nothing out gives no closing line.
        QCOMPARE(OutputLogBudget().leftOutLine(), QString());
    }

    void removedLogIsNotRecreated()
    {
        QTemporaryDir dir;
        QMLogger::initLogger(dir.path());
        // The file is deleted after initLogger; the next line must not bring it back.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("quillmere.log"))));
        QM_LOG(QStringLiteral("lost for the file"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("quillmere.log"))));
    }

    // A full disk loses lines, says so once, and the file tells how many were lost once it takes
    // lines again. /dev/full answers every write with "no space left".
    void fullDiskSaidOnceAndCounted()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("quillmere.log"));
        QMLogger::initLogger(dir.path());
        QM_LOG(QStringLiteral("before"));
        QByteArray printed;
        {
            test::StdoutCapture capture;
            // A symlink to /dev/full is renamed over the log, so the log path now fails every
            // write with no space left.
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("full"))));
            QVERIFY(::rename(qPrintable(dir.filePath(QStringLiteral("full"))), qPrintable(log)) == 0);
            QM_LOG(QStringLiteral("lost 1"));
            QM_LOG(QStringLiteral("lost 2"));
            // Replacing it with an empty regular file lets the next write succeed; the first line
            // there must report the 2 lost lines, ahead of after itself.
            QVERIFY(QFile::remove(log));
            QFile fresh(log);
            QVERIFY(fresh.open(QIODevice::WriteOnly));
            fresh.close();
            QM_LOG(QStringLiteral("after"));
            printed = capture.text();
        }
        // Standard output carries the failure message once for both lost lines.
        QCOMPARE(printed.count("The log file can not be written: "), 1);
        const QStringList lines = fileLines(log);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(
            lines.at(0).endsWith(QStringLiteral("\"2 lines before this one could not be written to the log file.\"")),
            qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("\"after\"")));
    }

    // A log directory that is a file: said once, not at every line.
    void uncreatableLogSaidOnce()
    {
        QTemporaryDir dir;
        QFile notADirectory(dir.filePath(QStringLiteral("d")));
        QVERIFY(notADirectory.open(QIODevice::WriteOnly));
        notADirectory.close();
        test::StdoutCapture capture;
        // The log directory is a regular file, so the log cannot be created in it.
        QMLogger::initLogger(notADirectory.fileName());
        QM_LOG(QStringLiteral("one"));
        QM_LOG(QStringLiteral("two"));
        const QByteArray printed = capture.text();
        QCOMPARE(printed.count("Can not create quillmere.log"), 1);
        QCOMPARE(printed.count("Can't open fileHandle"), 0);
        // Lines still reach standard output although the file cannot be made.
        QVERIFY(printed.contains("\"two\""));
    }

    void concurrentWritersKeepLinesWhole()
    {
        QTemporaryDir dir;
        QMLogger::initLogger(dir.path());
        // 8 threads of 300 lines give 2400 lines, plus the start line makes 2401.
        constexpr int threads = 8;
        constexpr int perThread = 300;
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            workers.append(QThread::create([t] {
                for (int i = 0; i < perThread; ++i) {
                    QM_LOG(QStringLiteral("worker %1 line %2 ").arg(t).arg(i) + QString(200, QLatin1Char('x')));
                }
            }));
        }
        for (QThread* w : workers) {
            w->start();
        }
        for (QThread* w : workers) {
            w->wait();
            delete w;
        }
        const QStringList lines = fileLines(dir.filePath(QStringLiteral("quillmere.log")));
        QCOMPARE(lines.size(), 1 + threads * perThread);
        // Each line must be whole, with all 200 x; lines logged inside a lambda carry operator()
        // as their function.
        static const QRegularExpression whole(QStringLiteral(R"(:L\d+:operator\(\) "worker \d+ line \d+ x{200}"$)"));
        for (int i = 1; i < lines.size(); ++i) {
            QVERIFY2(whole.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        }
    }

    void applicationDirectory()
    {
        // Drops the cached directory, so this call works the path out from the test's home.
        QMEnv::resetForTesting();
        const QString dir = QMEnv::getQuillmereDir();
        QVERIFY(dir.endsWith(QStringLiteral("/.local/share/Quillmere")));
        QVERIFY(dir.startsWith(test::TestEnv::home()));
        QVERIFY(QFileInfo(dir).isDir());
        // A second call gives the same path.
        QCOMPARE(QMEnv::getQuillmereDir(), dir);
    }

    // The reason follows the path, as the system words it.
    void applicationDirectoryThatCannotBeCreated()
    {
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // A data home beneath a regular file makes creating the directory fail with Not a
        // directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/share")));
        QMEnv::resetForTesting();
        QByteArray printed;
        {
            test::StdoutCapture capture;
            const QString dir = QMEnv::getQuillmereDir();
            // The path is returned even though it could not be created.
            QCOMPARE(dir, blocker.fileName() + QStringLiteral("/share/Quillmere"));
            printed = capture.text();
        }
        qputenv("XDG_DATA_HOME", saved);
        QMEnv::resetForTesting();
        const QByteArray expected = "Create directory: " + QFile::encodeName(blocker.fileName()) +
                                    "/share/Quillmere\nCan not create directory " +
                                    QFile::encodeName(blocker.fileName()) + "/share/Quillmere\nNot a directory\n";
        // Standard output holds exactly the attempt, the failure and the system's reason, each on
        // its own line.
        QCOMPARE(printed, expected);
    }

    // What stands where the data directory should be: the check's line for the log, and the tools'
    // profile, which then lives in the runtime directory for the session. /proc/PID is ours and
    // 0555, and no chmod reaches it: a directory that cannot be narrowed.
    void dataDirectoryInTheWay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::addRow("a file") << "file"
                                << "The data directory %1 is not a directory.";
        QTest::addRow("cannot narrow")
            << "proc"
            << "The data directory %1 has mode 0555 and can not be narrowed to 0700: Operation not permitted";
        // Nothing stands at the path for this row, and the check writes no line.
        QTest::addRow("usable") << "dir"
                                << "";
    }
    void dataDirectoryInTheWay()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QTemporaryDir data;
        const QString dir = data.filePath(QStringLiteral("Quillmere"));
        if (kind == QLatin1String("file")) {
            QFile file(dir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("proc")) {
            // A symlink to this process's /proc entry stands where the data directory goes; its
            // mode is 0555 and chmod cannot narrow it.
            QVERIFY(QFile::link(QStringLiteral("/proc/%1").arg(::getpid()), dir));
        }
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        const auto restore = qScopeGuard([saved] {
            qputenv("XDG_DATA_HOME", saved);
            QMEnv::resetForTesting();
        });
        QMEnv::resetForTesting();

        const QMEnv::DirectoryCheck check = QMEnv::checkQuillmereDir();
        QCOMPARE(check.line, line.isEmpty() ? QString() : line.arg(dir));
        // In every row the check reports the directory as usable, even when it writes a line.
        QVERIFY(check.usable);

        QString problem;
        const QString profile = QMEnv::prepareToolProfileDir(QString(), &problem);
        const QString fallback =
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/quillmere/putty");
        // With a working data directory the tool profile lives under it; otherwise it falls back
        // to quillmere/putty in the runtime directory, and problem names that fallback.
        if (line.isEmpty()) {
            QCOMPARE(profile, dir + QStringLiteral("/putty"));
            QCOMPARE(problem, QString());
        } else {
            QCOMPARE(profile, fallback);
            QVERIFY2(
                problem.endsWith(QStringLiteral("; the tools use ") + fallback + QStringLiteral(" for this session")),
                qPrintable(problem));
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(profile).constData(), &st), 0);
        // Whichever directory the profile ends up in, it must exist with mode 0700.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
};

QM_TEST_MAIN(TestLogger, QCoreApplication)
#include "tst_logger.moc"
