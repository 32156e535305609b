// The connection manager against a scripted stand-in for the tunnel tool: output split at awkward
// places, host-key questions, a silent or missing tool, re-entrant handlers.
#include "TunnelEvents.h"
#include "diagnostics/OutputLogBudget.h"
#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "tunnel/ConnectionManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace qm;
using qm::test::processGone;
using qm::test::TunnelEvents;

// Runs the connection manager against a tool named radu in a temporary directory. radu is a shell
// wrapper around a Perl script that follows a steps file and appends JSON lines to a record file.
// The environment tells the script where both files are, and each test rewrites the steps before
// it connects.
class TestTunnelFake : public QObject {
    Q_OBJECT

private:
    // Holds the wrapper, the steps, the record and the app log for all tests, so each test must
    // rewrite the steps and clear the record.
    QTemporaryDir m_dir;
    // Kept so toolThatCannotStart can take away the execute bits and put them back.
    QString m_toolPath;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // One step per line, ending with a newline. The backslash escapes inside the steps are written
    // as two characters each, so the script sees "\n" as text. The old record is removed so
    // records() shows only the next run.
    void writeSteps(const QStringList& steps)
    {
        QFile f(path(QStringLiteral("steps")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(steps.join(QLatin1Char('\n')).toUtf8() + '\n');
        QFile::remove(path(QStringLiteral("record")));
    }

    // Each non-empty line of the record is parsed as one JSON object. A missing record gives an
    // empty list, and a line that is not a JSON object gives an empty object.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile f(m_dir.filePath(QStringLiteral("record")));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    out.append(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return out;
    }

    // Joins every record's "read" value in order. "y" means the tool read exactly one "y" over the
    // whole run, and an empty string means nothing was typed.
    QString readsOfTool() const
    {
        QString reads;
        for (const QJsonObject& r : records()) {
            reads += r.value(QStringLiteral("read")).toString();
        }
        return reads;
    }

    // Reads the whole log file on each call; tests take its size before a run and look only at
    // what follows.
    static QString logText()
    {
        QFile f(QMLogger::logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // One address and port for every test here; pinnedRelay pins exactly this host.
    static SshServerPtr server()
    {
        return std::make_shared<SshServer>(QStringLiteral("127.0.0.9"), QStringLiteral("2022"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QMLogger::initLogger(m_dir.path());
        m_toolPath = path(QStringLiteral("radu"));
        QFile tool(m_toolPath);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // A shell script that runs perl on the script from the source tree with all of its
        // arguments; it needs the owner's execute bit, set below.
        tool.write("#!/bin/sh\nexec /usr/bin/perl " QM_SOURCE_DIR "/tests/tunnel/fake_radu.pl \"$@\"\n");
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
        // Set in this process's environment, which the tool inherits. The script gets its steps
        // file, its record file and the app's log file from these variables.
        qputenv("FAKE_RADU_STEPS", path(QStringLiteral("steps")).toLocal8Bit());
        qputenv("FAKE_RADU_RECORD", path(QStringLiteral("record")).toLocal8Bit());
        qputenv("FAKE_RADU_LOG", QMLogger::logFilePath().toLocal8Bit());
    }

    void toolOutput_data()
    {
        QTest::addColumn<QStringList>("steps");
        // Passed to setLoginTimeout; 5000 in most rows, and 300 where the test needs the time-out
        // to run out.
        QTest::addColumn<int>("loginTimeoutMs");
        QTest::addColumn<QStringList>("expectedEvents");
        QTest::addColumn<QString>("expectedReads");
        // Text that must appear in the log after the run; an empty value skips that check.
        QTest::addColumn<QString>("expectedLog");

        // The host-key question as the tool prints it, with the prompt left open and no newline,
        // so it can only be recognised inside an unfinished line. The step text begins "out " and
        // then a space, so the printed text itself starts with " host".
        const QString storeKey = QStringLiteral(
            "out  host key is not cached for this server:\\n...\\nStore key in cache? (y/n, Return cancels "
            "connection, i for more info) ");
        // "The" and " host key…" arrive in separate reads, and so do "Last lo" and "gin:". The
        // question is still answered with one "y", and the split login line still gives one
        // completion.
        QTest::addRow("host-key question and login marker split across reads")
            << QStringList{QStringLiteral("out The"),
                           QStringLiteral("seen"),
                           storeKey,
                           QStringLiteral("read 1"),
                           QStringLiteral("listen forward"),
                           QStringLiteral("out Using username \"u\".\\r\\nLast lo"),
                           QStringLiteral("seen"),
                           QStringLiteral("out gin: Sat Dec 12 from 127.0.0.1\\r\\n")}
            << 5000 << QStringList{QStringLiteral("completion")} << QStringLiteral("y")
            << QStringLiteral("The program enters Y");
        // Once the tool has named the user, shown a banner or logged in, a "Store key" is the relay's
        // own text: nothing is typed into the session.
        QTest::addRow("marker text in the shell after the login")
            << QStringList{QStringLiteral("listen forward"),
                           QStringLiteral("out Using username \"u\".\\r\\n"),
                           QStringLiteral("seen"),
                           QStringLiteral("out Last login: a\\r\\n"),
                           QStringLiteral("seen"),
                           QStringLiteral("out $ echo Store key in cache? (y/n) \\r\\n"),
                           QStringLiteral("peek 0.5")}
            << 5000 << QStringList{QStringLiteral("completion")} << QString()
            << QStringLiteral("outside radu's host-key question; nothing is typed");
        // The question appears inside a pre-authentication banner after the user name. It must not
        // be answered, and the later login still completes.
        QTest::addRow("marker text in the banner before the login")
            << QStringList{QStringLiteral("out Using username \"u\".\\r\\n"),
                           QStringLiteral("out Pre-authentication banner message from server:\\n| Store key in cache? "
                                          "(y/n, Return cancels connection, i for more info) \\n"),
                           QStringLiteral("peek 0.5"), QStringLiteral("listen forward"),
                           QStringLiteral("out Last login: a\\r\\n")}
            << 5000 << QStringList{QStringLiteral("completion")} << QString()
            << QStringLiteral("outside radu's host-key question; nothing is typed");
        // User name and question arrive in one read. The question counts as banner text, nothing
        // is typed, and the exit ends in a disconnection.
        QTest::addRow("banner text in the same read as the user name")
            << QStringList{QStringLiteral("out Using username \"u\".\\r\\nStore key in cache? (y/n) "),
                           QStringLiteral("peek 0.5"), QStringLiteral("exit 1")}
            << 5000 << QStringList{QStringLiteral("disconnection")} << QString() << QString();
        // Only the first question gets an answer: the reads stay a single "y" although the
        // question comes twice.
        QTest::addRow("second question after the answer is not answered")
            << QStringList{storeKey, QStringLiteral("read 1"), storeKey, QStringLiteral("peek 0.5"),
                           QStringLiteral("exit 1")}
            << 5000 << QStringList{QStringLiteral("disconnection")} << QStringLiteral("y") << QString();
        // The question about a changed key is split across reads. It gets only a newline, the
        // tool's cancel, and the run ends as a disconnection, not as loginFailed.
        QTest::addRow("changed host key is refused with the tool's cancel")
            << QStringList{QStringLiteral("out WARNING - POTENTIAL SECURITY BREACH!\\nUpdate cach"),
                           QStringLiteral("seen"),
                           QStringLiteral("out ed key? (y/n, Return cancels connection, i for more info) "),
                           QStringLiteral("read 1"),
                           QStringLiteral("out Connection abandoned.\\n"),
                           QStringLiteral("exit 1")}
            << 5000 << QStringList{QStringLiteral("disconnection")} << QStringLiteral("\n")
            << QStringLiteral("has changed");
        // A refusal printed just before exit still counts: loginFailed comes before disconnection,
        // and the tool's line appears in the log after "--- ".
        QTest::addRow("refusal printed right before the end")
            << QStringList{QStringLiteral(
                               "out Access denied\\r\\nFATAL ERROR: Configured password was not accepted\\n"),
                           QStringLiteral("exit 1")}
            << 5000 << QStringList{QStringLiteral("loginFailed"), QStringLiteral("disconnection")} << QString()
            << QStringLiteral("--- Access denied");
        // Two "Last login" lines in one read give one completion; the same marker in a later read
        // gives a second one.
        QTest::addRow("a marker acts once per read, and again in a later read")
            << QStringList{QStringLiteral("listen forward"),
                           QStringLiteral("out Last login: a\\r\\nLast login: b\\r\\n"), QStringLiteral("seen"),
                           QStringLiteral("out Last login: c\\r\\n")}
            << 5000 << QStringList{QStringLiteral("completion"), QStringLiteral("completion")} << QString()
            << QString();
        // The tool prints something but never logs in or refuses; with a 300 ms time-out the
        // manager ends it and reports a disconnection.
        QTest::addRow("silent tool is ended after the login time-out")
            << QStringList{QStringLiteral("out Connecting...\\n")} << 300
            << QStringList{QStringLiteral("disconnection")} << QString()
            << QStringLiteral("neither a login nor a refusal");
        // A login marker without a "listen forward" step: nothing listens on the forward port, so
        // the login is not taken as a tunnel.
        QTest::addRow("login without a listener on the forward port")
            << QStringList{QStringLiteral("out Last login: a\\r\\n")} << 5000
            << QStringList{QStringLiteral("disconnection")} << QString() << QStringLiteral("does not listen on port");
    }

    void toolOutput()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, loginTimeoutMs);
        QFETCH(QStringList, expectedEvents);
        QFETCH(QString, expectedReads);
        QFETCH(QString, expectedLog);
        writeSteps(steps);

        TunnelEvents events;
        const qsizetype logStart = logText().size();
        qint64 pid = 0;
        {
            ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), QStringLiteral("pw"));
            events.watch(&manager);
            manager.setLoginTimeout(loginTimeoutMs);
            manager.connect(server());
            // Waits until the expected number of events has arrived, then waits 300 ms more and
            // compares the exact list, so an extra late event fails.
            QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), expectedEvents.size(), 10000);
            QTest::qWait(300); // nothing more may follow
            QCOMPARE(events.events, expectedEvents);
            QCOMPARE(readsOfTool(), expectedReads);
            // Read inside the scope, while the manager still exists. A pid of 0 passes the check
            // below, for runs where the manager reports no process.
            pid = manager.toolPid();
        }
        // A dropped manager ends its tool.
        QTRY_VERIFY(pid == 0 || processGone(pid));
        if (!expectedLog.isEmpty()) {
            QVERIFY2(logText().mid(logStart).contains(expectedLog), qPrintable(expectedLog));
        }
    }

    // A relay session that floods: the log takes the first pieces and then one count, while the
    // markers in the flood's wake still act.
    void floodingToolIsCappedInTheLog()
    {
        // Each line is the 23-character phrase four times, 92 characters, plus the two-character
        // escape; line.size() - 1 counts that escape as one byte, 93. So 40000 × 93 = 3,720,000
        // bytes of output.
        const QString line = QStringLiteral("flooding relay session ").repeated(4) + QStringLiteral("\\n");
        writeSteps({QStringLiteral("flood 40000 ") + line, QStringLiteral("listen forward"),
                    QStringLiteral("out Last login: a\\r\\n")});
        const qsizetype logStart = logText().size();
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), QStringLiteral("pw"));
        events.watch(&manager);
        manager.connect(server());
        // A longer wait than the other tests, since the whole flood comes before the login marker.
        QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("completion")}, 20000);
        manager.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 2, 10000);

        const QString log = logText().mid(logStart);
        qInfo("the log grew by %lld bytes for %lld bytes of tool output", qlonglong(log.toUtf8().size()),
              qlonglong(40000 * (line.size() - 1)));
        // About 3.7 MB of output; the log keeps at most the budget plus its own line frames.
        QVERIFY2(log.toUtf8().size() < OutputLogBudget::DefaultMaxBytes + 200 * 1024,
                 qPrintable(QString::number(log.toUtf8().size())));
        // The first pieces of the flood are logged as tool lines, with the "--- " prefix.
        QVERIFY(log.contains(QStringLiteral("--- flooding relay session")));
        // What is left out is reported once, as a single count, not once per piece.
        QCOMPARE(log.count(QStringLiteral("of this tool's output were left out of the log.")), 1);
    }

    void argumentsAndLogLine()
    {
        writeSteps({QStringLiteral("out hello\\n")});
        const QString password = QStringLiteral("s3cret-pässword");
        const qsizetype logStart = logText().size();
        ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("someone"), password);
        manager.connect(std::make_shared<SshServer>(QStringLiteral("127.0.0.3"), QStringLiteral("2022")));
        // The first record is written once the tool has started; its "args" holds the command line
        // the manager built.
        QTRY_VERIFY(!records().isEmpty());
        const QJsonObject started = records().constFirst();
        const QStringList args = started.value(QStringLiteral("args")).toVariant().toStringList();
        // Eleven arguments with fixed positions: three options that turn forwarding features off,
        // -C, -P and the port, -L and its spec, then -pwfile with its path, then user@host.
        QCOMPARE(args.size(), 11);
        // The agent and agent and X11 forwarding off, whatever a settings file would say.
        QCOMPARE(args.mid(0, 3), (QStringList{QStringLiteral("-noagent"), QStringLiteral("-a"), QStringLiteral("-x")}));
        QCOMPARE(args.mid(3, 4), (QStringList{QStringLiteral("-C"), QStringLiteral("-P"), QStringLiteral("2022"),
                                              QStringLiteral("-L")}));
        // A loopback port of the tunnel's own, the one the manager says.
        QCOMPARE(args.at(7), QStringLiteral("127.0.0.1:%1:127.0.0.3:3128").arg(manager.forwardPort()));
        QVERIFY(manager.forwardPort() != 0);
        QCOMPARE(args.at(8), QStringLiteral("-pwfile"));
        // The password file is a /dev/fd path, so the password is not on the command line, yet the
        // record's "password" field equals it.
        QVERIFY2(args.at(9).startsWith(QLatin1String("/dev/fd/")), qPrintable(args.at(9)));
        QCOMPARE(args.at(10), QStringLiteral("someone@127.0.0.3"));
        // The tool's settings and host keys are the app's own, in a private directory.
        const QString profile = started.value(QStringLiteral("puttydir")).toString();
        QCOMPARE(profile, QMEnv::getToolProfileDir());
        // The profile directory has no group or other permission bits at all.
        QCOMPARE(QFileInfo(profile).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        QCOMPARE(started.value(QStringLiteral("password")).toString(), password);

        const QString log = logText().mid(logStart);
        // The log holds the arguments joined by commas, inside "connect \"…\"", and the password
        // must not be among them.
        QVERIFY2(log.contains(QStringLiteral("connect \"") + args.join(QLatin1Char(',')) + QLatin1Char('"')),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("connect \"Connecting to 127.0.0.3 ...\"")));
        QVERIFY(!log.contains(password));
    }

    // The password is read at each tool start from the one copy the login holds: a new tunnel
    // after the login forgot it starts no tool and ends as a disconnection.
    void passwordReadAtEachStart()
    {
        writeSteps({QStringLiteral("out Last login: a\\r\\n")});
        // The manager is given the shared secret, not its bytes, so forget() on this pointer
        // reaches the manager's next start.
        const LoginSecretPtr secret = LoginSecret::make(QStringLiteral("pw-one"));
        ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), secret);
        TunnelEvents events;
        events.watch(&manager);
        manager.connect(server());
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 1, 10000);
        // One record means one tool start.
        QCOMPARE(records().size(), 1);
        QCOMPARE(records().constFirst().value(QStringLiteral("password")).toString(), QStringLiteral("pw-one"));

        // Once the secret is forgotten its bytes are empty. The next connect starts no tool, so
        // there is still one record, and it ends as a disconnection with a log line saying why.
        secret->forget();
        QVERIFY(secret->bytes().isEmpty());
        manager.connect(server());
        QTRY_COMPARE_WITH_TIMEOUT(events.events.size(), 2, 10000);
        QCOMPARE(events.events.last(), QStringLiteral("disconnection"));
        QCOMPARE(records().size(), 1);
        QVERIFY(logText().contains(QStringLiteral("Cannot hand the password to radu")));
    }

    // Each tunnel forwards a port of its own; the front gets it once the tool holds it, and loses it
    // as soon as that tool is replaced or ends.
    void eachTunnelItsOwnForward()
    {
        writeSteps({QStringLiteral("listen forward"), QStringLiteral("out Last login: a\\r\\n")});
        ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), QStringLiteral("pw"));
        TunnelEvents events;
        events.watch(&manager);
        // ready collects every forwardReady target, and withdrawn counts forwardWithdrawn signals.
        QList<ForwardTarget> ready;
        int withdrawn = 0;
        QObject::connect(&manager, &ConnectionManager::forwardReady, this,
                         [&](const ForwardTarget& target) { ready.append(target); });
        QObject::connect(&manager, &ConnectionManager::forwardWithdrawn, this, [&] { ++withdrawn; });
        QList<quint16> ports;
        // Each connect replaces the previous tunnel. When the n-th ready arrives, exactly n-1
        // withdrawals must have come first, one per replaced tool.
        for (int n = 1; n <= 3; ++n) {
            manager.connect(server());
            ports.append(manager.forwardPort());
            QTRY_COMPARE_WITH_TIMEOUT(ready.size(), n, 10000);
            QCOMPARE(withdrawn, n - 1);
            QCOMPARE(ready.last().port, ports.last());
            // The listener is named by a /proc file-descriptor path whose link reads "socket:[…]",
            // as Linux shows sockets.
            QVERIFY(ready.last().listenerFd.startsWith("/proc/"));
            QVERIFY(ready.last().listenerLink.startsWith("socket:["));
        }
        // Three tunnels, three different ports.
        QCOMPARE(QSet<quint16>(ports.cbegin(), ports.cend()).size(), 3);
        manager.terminate();
        // Checked right after terminate, with no waiting: the withdrawal is synchronous with the
        // request.
        QCOMPARE(withdrawn, 3); // at the request, before the tool has gone
        // Four events: the three completions, then the terminate's disconnection. The replacements
        // themselves report no disconnection.
        QTRY_COMPARE(events.events.size(), 4);
        QCOMPARE(events.events.last(), QStringLiteral("disconnection"));
        // Still 3 after the tool has ended, so its end does not withdraw the forward a second
        // time.
        QCOMPARE(withdrawn, 3);
    }

    // A pinned relay gets -hostkey and never a typed answer; a malformed pin keeps it out, and so do
    // pins of other relays only.
    void pinnedRelay()
    {
        const QString pin = QStringLiteral("SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ");
        // The tool asks the host-key question anyway. With a pin nothing may be typed, and the
        // exit ends the run.
        writeSteps(
            {QStringLiteral("out Store key in cache? (y/n) "), QStringLiteral("peek 0.5"), QStringLiteral("exit 1")});
        ToolPaths tools = ToolPaths::inDirectory(m_dir.path());
        tools.hostKeys.insert(QStringLiteral("127.0.0.9"), pin);
        {
            TunnelEvents events;
            ConnectionManager manager(tools, QStringLiteral("u"), QStringLiteral("pw"));
            events.watch(&manager);
            manager.connect(server());
            QTRY_COMPARE_WITH_TIMEOUT(events.events, QStringList{QStringLiteral("disconnection")}, 10000);
            const QStringList args = records().constFirst().value(QStringLiteral("args")).toVariant().toStringList();
            // -hostkey and the pin sit right after the three fixed options, at positions 3 and 4.
            QCOMPARE(args.mid(3, 2), (QStringList{QStringLiteral("-hostkey"), pin}));
            QCOMPARE(readsOfTool(), QString());
        }
        // If a tool were started it would simply exit, but the record is removed before each
        // round, so an empty record shows that nothing started.
        writeSteps({QStringLiteral("exit 1")});
        // A malformed pin, and a relay left unpinned where others are pinned: never started.
        for (const auto& [host, key] : {std::pair(QStringLiteral("127.0.0.9"), QStringLiteral("not a fingerprint")),
                                        std::pair(QStringLiteral("127.0.0.8"), pin)}) {
            tools.hostKeys.clear();
            tools.hostKeys.insert(host, key);
            QFile::remove(path(QStringLiteral("record")));
            TunnelEvents events;
            ConnectionManager manager(tools, QStringLiteral("u"), QStringLiteral("pw"));
            events.watch(&manager);
            manager.connect(server());
            QTRY_COMPARE(events.events, QStringList{QStringLiteral("disconnection")});
            QVERIFY(records().isEmpty());
        }
    }

    void toolThatCannotStart()
    {
        QFile tool(m_toolPath);
        const auto permissions = tool.permissions();
        // Every execute bit is cleared so the start fails. They are restored at the end, since
        // later tests run the same tool.
        QVERIFY(tool.setPermissions(permissions & ~(QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                    QFileDevice::ExeOther | QFileDevice::ExeUser)));
        TunnelEvents events;
        ConnectionManager manager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), QStringLiteral("pw"));
        events.watch(&manager);
        manager.connect(server());
        // A failed start is reported as a single disconnection.
        QTRY_COMPARE(events.events, QStringList{QStringLiteral("disconnection")});
        manager.terminate(); // already over: nothing more
        QTest::qWait(200);
        QCOMPARE(events.events, QStringList{QStringLiteral("disconnection")});
        QVERIFY(tool.setPermissions(permissions));
    }

    // The controller may drop the manager from inside a notification; the tool must end with it and
    // nothing may call back into the dead manager.
    void destroyedFromItsOwnNotification()
    {
        // A login marker and a refusal arrive in one read. The manager is deleted at the
        // completion, so the refusal must produce nothing afterwards.
        writeSteps({QStringLiteral("listen forward"), QStringLiteral("out Last login: a\\r\\nAccess denied\\r\\n")});
        TunnelEvents events;
        auto* manager =
            new ConnectionManager(ToolPaths::inDirectory(m_dir.path()), QStringLiteral("u"), QStringLiteral("pw"));
        events.watch(manager);
        qint64 pid = 0;
        // Reads the pid and then deletes the manager while it is still delivering this event.
        events.onEvent = [&](const QString&) {
            pid = manager->toolPid();
            delete manager;
        };
        manager->connect(server());
        // Only the completion arrives: the deleted manager sends no loginFailed and no
        // disconnection.
        QTRY_COMPARE(events.events, QStringList{QStringLiteral("completion")});
        QVERIFY(pid > 0);
        // Deleting the manager ended its tool.
        QTRY_VERIFY(processGone(pid));
        QTest::qWait(200);
        QCOMPARE(events.events, QStringList{QStringLiteral("completion")});
    }
};

QM_TEST_MAIN(TestTunnelFake, QCoreApplication)
#include "tst_tunnel_fake.moc"
