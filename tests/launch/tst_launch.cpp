// The real executable as a user starts it: options with no display, the message when no display
// opens, and one instance per session (a second launch leaves the first one's log alone; a lock
// left by a crash does not block).
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

// QM_EXE runs the same checks against another build of the program, the installed one for example.
QString executable()
{
    const QString fromEnv = qEnvironmentVariable("QM_EXE");
    return fromEnv.isEmpty() ? QStringLiteral(QM_BIN_DIR "/quillmere") : fromEnv;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// A user session of its own: home, settings, log, runtime directory and a deployment file whose
// service never answers (the built-in directory is used).
class Session {
public:
    Session()
    {
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_dir.filePath(QStringLiteral("res")));
        QFile ini(m_dir.filePath(QStringLiteral("res/service.ini")));
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write("[service]\nserverInfoHostA=127.0.0.1:1\nserverInfoHostB=127.0.0.1:1\n");
        }
    }
    QString runtimeDir() const { return m_dir.filePath(QStringLiteral("runtime")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("data/Quillmere/quillmere.log")); }
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("config/Quillmere/Quillmere.ini")); }
    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // display: "offscreen", or "none" for a session without any display.
    void setUp(QProcess& p, const QString& display = QStringLiteral("offscreen")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), m_dir.filePath(QStringLiteral("res")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display == QLatin1String("offscreen")) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), display);
        } else if (display != QLatin1String("none")) {
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        p.setProcessEnvironment(env);
    }

    Run run(const QStringList& args, const QString& display) const
    {
        QProcess p;
        setUp(p, display);
        p.start(executable(), args);
        Run r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // Starts the program and waits until its start-up is done.
    bool startFirst(QProcess& p) const
    {
        setUp(p);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(executable(), {});
        if (!p.waitForStarted()) {
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!log().contains("initDefaultSettings is invoked.") && t.elapsed() < 15000) {
            QTest::qWait(50);
        }
        return log().contains("initDefaultSettings is invoked.");
    }

private:
    QTemporaryDir m_dir;
};

void stop(QProcess& p)
{
    if (p.state() != QProcess::NotRunning) {
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
        }
    }
}

} // namespace

class TestLaunch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString none = QStringLiteral("none");
        QTest::addRow("--version, no display") << QStringList{QStringLiteral("--version")} << none << 0
                                               << QStringLiteral("Quillmere 3.4.1\n") << QString();
        QTest::addRow("-v") << QStringList{QStringLiteral("-v")} << none << 0 << QStringLiteral("Quillmere 3.4.1\n")
                            << QString();
        QTest::addRow("--help, no display")
            << QStringList{QStringLiteral("--help")} << none << 0 << QStringLiteral("--version") << QString();
        QTest::addRow("unknown option") << QStringList{QStringLiteral("--bogus")} << none << 2 << QString()
                                        << QStringLiteral("quillmere: Unknown option 'bogus'.\n");
        QTest::addRow("stray argument") << QStringList{QStringLiteral("extra")} << none << 2 << QString()
                                        << QStringLiteral("quillmere: unexpected argument 'extra'\n");
        QTest::addRow("no display at all")
            << QStringList{} << none << 1 << QString()
            << QStringLiteral("quillmere: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
        QTest::addRow("display that does not answer")
            << QStringList{} << QStringLiteral(":197") << 1 << QString()
            << QStringLiteral("quillmere: cannot open the display \":197\"\n");
        // Qt's own options pass through to QApplication.
        QTest::addRow("Qt's -platform with --version")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")}
            << none << 0 << QStringLiteral("Quillmere 3.4.1\n") << QString();
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        Session s;
        const Run r = s.run(args, display);
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY2(r.out.contains(out), qPrintable(r.out));
            QCOMPARE(r.err, QString());
        } else {
            // One clear line, no abort, no Qt noise.
            QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
        }
        // Nothing of a run happened: no log, no settings.
        QVERIFY(!QFile::exists(s.logPath()));
        QVERIFY(!QFile::exists(s.settingsPath()));
    }

    void secondLaunchLeavesTheFirstAlone()
    {
        Session s;
        QProcess first;
        QVERIFY(s.startFirst(first));
        const QByteArray logBefore = s.log();
        QVERIFY(!QFile::exists(s.settingsPath()));

        const Run second = s.run({}, QStringLiteral("offscreen"));
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.out.contains(QStringLiteral("already running")), qPrintable(second.out + second.err));
        QCOMPARE(first.state(), QProcess::Running);
        // The first one's log was neither replaced nor written by the second.
        QVERIFY(s.log().startsWith(logBefore));
        QVERIFY(!s.log().contains("Delete log"));
        QVERIFY(!QFile::exists(s.settingsPath()));
        // The first one did bring its windows forward, the login window among them.
        static const QRegularExpression raised(
            QStringLiteral("A second launch asked for this one: [1-9][0-9]* window\\(s\\) brought forward."));
        QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(s.log()).contains(raised), s.log().right(600).constData(), 10000);

        stop(first);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(QFile::exists(s.settingsPath()));
    }

    void staleLockAfterACrash()
    {
        Session s;
        QProcess crashed;
        QVERIFY(s.startFirst(crashed));
        crashed.kill(); // SIGKILL: lock file and socket stay behind
        QVERIFY(crashed.waitForFinished());
        QVERIFY(QFile::exists(s.runtimeDir() + QStringLiteral("/quillmere.lock")));

        QFile::remove(s.logPath());
        QProcess next;
        QVERIFY2(s.startFirst(next), "a lock left by a crashed instance blocked the next start");
        // And the new instance answers later launches in its turn.
        const Run third = s.run({}, QStringLiteral("offscreen"));
        QCOMPARE(third.exitCode, 0);
        QVERIFY(third.out.contains(QStringLiteral("already running")));
        stop(next);
    }
};

QM_TEST_MAIN(TestLaunch, QCoreApplication)
#include "tst_launch.moc"
