#include "browser/ChromeLauncher.h"
#include "browser/StartPageFile.h"
#include "directory/ServiceEndpoints.h"
#include "model/QMConstants.h"
#include "platform/ChildProcess.h"
#include "platform/QMLogger.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

using namespace qm;

class TestChromeLauncher : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_resources;
    QTemporaryDir m_logDir;

    QString recordFile() const { return m_resources.filePath(QStringLiteral("argv.txt")); }
    QString pageCopy() const { return m_resources.filePath(QStringLiteral("page.html")); }

    static qint64 logSize() { return QFileInfo(QMLogger::logFilePath()).size(); }
    static QString logSince(qint64 offset)
    {
        QFile f(QMLogger::logFilePath());
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) {
            return {};
        }
        return QString::fromUtf8(f.readAll());
    }

    int logCount(const QString& needle) const
    {
        QFile f(QMLogger::logFilePath());
        if (!f.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return int(QString::fromUtf8(f.readAll()).count(needle));
    }

    // A stand-in browser that writes its working directory and arguments, one a line, and then
    // runs until it is terminated.
    void installFakeBrowser()
    {
        const QString dir = m_resources.filePath(QStringLiteral("Chromium.app/Contents/MacOS"));
        QVERIFY(QDir().mkpath(dir));
        QFile script(dir + QStringLiteral("/Chromium"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // It reads a local first page as a browser would, into page.html beside the record.
        script.write("#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                     recordFile().toUtf8() +
                     ".$$\"\nfor a in \"$@\"; do last=\"$a\"; done\n"
                     "case \"${last:-}\" in file://*) cat \"${last#file://}\" > \"" +
                     pageCopy().toUtf8() + "\" ;; esac\nmv \"" + recordFile().toUtf8() + ".$$\" \"" +
                     recordFile().toUtf8() + "\"\nexec sleep 60\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }

    // A browser under `root` that ignores the terminate request; the file it makes once it does.
    static QString installStubbornBrowser(const QString& root)
    {
        const QString dir = root + QStringLiteral("/Chromium.app/Contents/MacOS");
        QFile script(dir + QStringLiteral("/Chromium"));
        // Ready once the request is ignored; a request before that would still end it.
        if (!QDir().mkpath(dir) || !script.open(QIODevice::WriteOnly) ||
            script.write("#!/bin/sh\ntrap '' TERM\ntouch \"$0.ready\"\nexec sleep 60\n") < 0) {
            return {};
        }
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        return script.fileName() + QStringLiteral(".ready");
    }

    static constexpr QFileDevice::Permissions kOthers{QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_resources.isValid());
        QVERIFY(m_logDir.isValid());
        QMLogger::initLogger(m_logDir.path());
        installFakeBrowser();
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("authCode");
        QTest::addColumn<QString>("query");
        QTest::newRow("plain") << QStringLiteral("user01") << QStringLiteral("A1b2C3")
                               << QStringLiteral("user01&ver=3.4.1&authCode=A1b2C3&os=mac");
        QTest::newRow("separators and blanks")
            << QStringLiteral("a&b=c d") << QStringLiteral("x+y/z=?#")
            << QStringLiteral("a%26b%3Dc%20d&ver=3.4.1&authCode=x%2By%2Fz%3D%3F%23&os=mac");
        QTest::newRow("japanese id") << QStringLiteral("山田") << QString()
                                     << QStringLiteral("%E5%B1%B1%E7%94%B0&ver=3.4.1&authCode=&os=mac");
        QTest::newRow("unreserved kept") << QStringLiteral("a-b_c.d~e") << QStringLiteral("0")
                                         << QStringLiteral("a-b_c.d~e&ver=3.4.1&authCode=0&os=mac");
    }
    void arguments()
    {
        QFETCH(QString, userId);
        QFETCH(QString, authCode);
        QFETCH(QString, query);
        ServiceEndpoints endpoints = ServiceEndpoints::defaults();
        endpoints.startPageHost = QStringLiteral("127.0.0.1:8480");
        const QStringList args = ChromeLauncher::chromeArguments(endpoints.startPageBase(), QMConstants::FORWARD_PORT,
                                                                 userId, QMConstants::CLIENT_VERSION, authCode);
        QCOMPARE(args, (QStringList{QStringLiteral("--proxy-server=127.0.0.1:3333"),
                                    QStringLiteral("http://127.0.0.1:8480/?name=") + query}));
    }

    // The launcher gets the proxy, the WebRTC policy and a local page that forwards to the start
    // page, and starts in "/"; its end is reported once. The start page's query stands on no
    // command line, and the local page, private to this user, is gone once the browser has read it.
    void launchAndEnd()
    {
        QFile::remove(recordFile());
        QFile::remove(pageCopy());
        ChromeLauncher launcher(ToolPaths::inDirectory(m_resources.path()));
        QSignalSpy ended(&launcher, &ChromeLauncher::chromeEnded);
        const QStringList args = ChromeLauncher::chromeArguments(QStringLiteral("http://127.0.0.1:8480/?name="),
                                                                 QMConstants::FORWARD_PORT, QStringLiteral("a b&c"),
                                                                 QMConstants::CLIENT_VERSION, QStringLiteral("code"));
        launcher.startChrome(args);
        QTRY_VERIFY(QFile::exists(recordFile()));
        QFile rec(recordFile());
        QVERIFY(rec.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(rec.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 3), (QStringList{QStringLiteral("/"), args.at(0),
                                               QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp")}));
        const QUrl first(lines.at(3));
        QVERIFY2(first.isLocalFile(), qPrintable(lines.at(3)));
        QVERIFY(!lines.join(QLatin1Char(' ')).contains(QStringLiteral("code")));
        QVERIFY(first.toLocalFile().startsWith(StartPageFile::defaultDirectory() + QLatin1Char('/')));
        QCOMPARE(QFileInfo(StartPageFile::defaultDirectory()).permissions() & kOthers, QFileDevice::Permissions());
        QTRY_VERIFY(QFile::exists(pageCopy()));
        QFile page(pageCopy());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(page.readAll(), StartPageFile::html(args.at(1)));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(first.toLocalFile()), StartPageFile::kAfterReadMs + 5000);

        const int invoked = logCount(QStringLiteral("chromeTerminated is invoked."));
        QVERIFY(launcher.chromeTask()->isRunning());
        launcher.terminate();
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(logCount(QStringLiteral("chromeTerminated is invoked.")), invoked + 1);
        QCOMPARE(logCount(QStringLiteral("Object is not chromeTask!!")), 0);
    }

    // The page forwards to exactly the start page, whatever the URL holds, and is private.
    void startPage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("refresh");
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("encoded query") << QStringLiteral("http://h/?name=a%26b&ver=3.4.1&authCode=x%2By&os=mac")
                                       << QByteArray(
                                              "0;url=http://h/?name=a%26b&amp;ver=3.4.1&amp;authCode=x%2By&amp;os=mac")
                                       << QByteArray("\"http://h/?name=a%26b&ver=3.4.1&authCode=x%2By&os=mac\"");
        QTest::newRow("markup and quotes cannot break out")
            << QStringLiteral("http://h/?name=\"</script><b>'\\")
            << QByteArray("0;url=http://h/?name=&quot;&lt;/script&gt;&lt;b&gt;'\\")
            << QByteArray("\"http://h/?name=\\u0022\\u003c/script\\u003e\\u003cb\\u003e'\\u005c\"");
    }
    void startPage()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, refresh);
        QFETCH(QByteArray, script);
        QTemporaryDir dir;
        StartPageFile file;
        QString error;
        const QString local = file.write(url, &error, dir.filePath(QStringLiteral("pages")));
        QVERIFY2(!local.isEmpty(), qPrintable(error));
        QFile page(QUrl(local).toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        QVERIFY2(html.contains("<meta http-equiv=\"refresh\" content=\"" + refresh + "\">"), html.constData());
        QVERIFY2(html.contains("location.replace(" + script + ");"), html.constData());
        QCOMPARE(page.permissions() & kOthers, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("pages"))).permissions() & kOthers, QFileDevice::Permissions());
        page.close();
        file.remove();
        QVERIFY(!page.exists());
    }

    // A page nobody reads goes after the ceiling (60 s by default; here shorter), and the page of
    // a browser that does not read it at once is still there before that.
    void startPageCeiling()
    {
        QTemporaryDir dir;
        StartPageFile file;
        QCOMPARE(file.ceiling(), 60000);
        file.setCeiling(1500);
        QString error;
        const QString path = QUrl(file.write(QStringLiteral("http://h/"), &error, dir.path())).toLocalFile();
        QVERIFY2(QFile::exists(path), qPrintable(error));
        QTest::qWait(500);
        QVERIFY(QFile::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 5000);
        QVERIFY(file.path().isEmpty());
    }

    // A page that cannot be written keeps the browser from starting: the start page's query, auth
    // code included, never stands on a command line instead.
    void startPageNotWritten()
    {
        QTemporaryDir runtime;
        QFile blocker(runtime.filePath(QStringLiteral("quillmere")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const auto restore = qScopeGuard([saved] { qputenv("XDG_RUNTIME_DIR", saved); });
        QCOMPARE(StartPageFile::defaultDirectory(), blocker.fileName());

        QFile::remove(recordFile());
        const qint64 logStart = logSize();
        ChromeLauncher launcher(ToolPaths::inDirectory(m_resources.path()));
        QSignalSpy failed(&launcher, &ChromeLauncher::chromeFailedToStart);
        const QStringList args =
            ChromeLauncher::chromeArguments(QStringLiteral("http://127.0.0.1:8480/?name="), QMConstants::FORWARD_PORT,
                                            QStringLiteral("u"), QMConstants::CLIENT_VERSION, QStringLiteral("A1b2C3"));
        launcher.startChrome(args);
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!launcher.chromeTask());
        QTest::qWait(300);
        QVERIFY(!QFile::exists(recordFile()));
        const QString log = logSince(logStart);
        QVERIFY2(log.contains(QStringLiteral("Chromium could not be started: ")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("A1b2C3")), qPrintable(log));
    }

    // A page nobody reads still goes with its owner.
    void startPageGoesWithItsOwner()
    {
        QTemporaryDir dir;
        QString path;
        {
            StartPageFile file;
            QString error;
            path = QUrl(file.write(QStringLiteral("http://h/"), &error, dir.path())).toLocalFile();
            QVERIFY(QFile::exists(path));
        }
        QVERIFY(!QFile::exists(path));
    }

    // The end of an earlier browser process only logs; the current one still ends the app.
    void endOfAnotherProcess()
    {
        ChromeLauncher launcher(ToolPaths::inDirectory(m_resources.path()));
        QSignalSpy ended(&launcher, &ChromeLauncher::chromeEnded);
        launcher.startChrome({});
        ChildProcess* older = launcher.chromeTask();
        launcher.startChrome({});
        QVERIFY(launcher.chromeTask() != older);
        QTRY_VERIFY(older->isRunning() && launcher.chromeTask()->isRunning());

        const int invoked = logCount(QStringLiteral("chromeTerminated is invoked."));
        older->stop(1000);
        QTRY_COMPARE(logCount(QStringLiteral("Object is not chromeTask!! There is a problem!!")), 1);
        QCOMPARE(logCount(QStringLiteral("chromeTerminated is invoked.")), invoked + 1);
        QTest::qWait(100);
        QCOMPARE(ended.size(), 0);

        launcher.terminate();
        QTRY_COMPARE(ended.size(), 1);
    }

    // A browser that ignores the terminate request is killed once the bound has passed, and the
    // caller hears of it then; one that has already ended is reported at once. A dropped launcher
    // never holds the thread for a browser that still runs.
    void closeBrowserIsBounded()
    {
        QTemporaryDir stubborn;
        const QString ready = installStubbornBrowser(stubborn.path());
        QVERIFY(!ready.isEmpty());

        ChromeLauncher launcher(ToolPaths::inDirectory(stubborn.path()));
        int closed = 0;
        launcher.closeBrowser(300, [&closed] { ++closed; });
        QCOMPARE(closed, 1); // no browser yet

        launcher.startChrome({});
        QTRY_VERIFY(QFile::exists(ready));
        const qint64 pid = launcher.chromeTask()->pid();
        closed = 0;
        launcher.closeBrowser(300, [&closed] { ++closed; });
        QCOMPARE(closed, 0);
        QTRY_COMPARE(closed, 1);
        QTRY_VERIFY(::kill(pid_t(pid), 0) != 0);
        QCOMPARE(logCount(QStringLiteral("Chromium did not close within 300 ms; killing it")), 1);
        QTest::qWait(100);
        QCOMPARE(closed, 1);

        // Dropped while its browser ignores the request: the destructor returns, the browser is killed
        // after the grace (here shorter; the default one below).
        auto* dropped = new ChromeLauncher(ToolPaths::inDirectory(stubborn.path()));
        dropped->setCloseGrace(300);
        QFile::remove(ready);
        dropped->startChrome({});
        QTRY_VERIFY(QFile::exists(ready));
        const qint64 droppedPid = dropped->chromeTask()->pid();
        delete dropped;
        QVERIFY(::kill(pid_t(droppedPid), 0) == 0);
        // Well within the default grace: the grace passed in is the one used.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(droppedPid), 0) != 0, 8000);
    }

    // By default a browser gets 10 s to write its profile on the way out, and no more.
    void defaultCloseGrace()
    {
        QTemporaryDir stubborn;
        const QString ready = installStubbornBrowser(stubborn.path());
        QVERIFY(!ready.isEmpty());

        auto* dropped = new ChromeLauncher(ToolPaths::inDirectory(stubborn.path()));
        dropped->startChrome({});
        QTRY_VERIFY(QFile::exists(ready));
        const pid_t pid = pid_t(dropped->chromeTask()->pid());
        QElapsedTimer clock;
        clock.start();
        delete dropped;
        QTest::qWait(3000);
        QVERIFY(::kill(pid, 0) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 15000);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 9500, qPrintable(QString::number(clock.elapsed())));
    }

    void missingBrowser()
    {
        QTemporaryDir empty;
        ChromeLauncher launcher(ToolPaths::inDirectory(empty.path()));
        QSignalSpy failed(&launcher, &ChromeLauncher::chromeFailedToStart);
        QSignalSpy ended(&launcher, &ChromeLauncher::chromeEnded);
        const int logged = logCount(QStringLiteral("Chromium could not be started"));
        launcher.startChrome({});
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(ended.size(), 0);
        QCOMPARE(logCount(QStringLiteral("Chromium could not be started")), logged + 1);
    }
};

QM_TEST_MAIN(TestChromeLauncher, QCoreApplication)
#include "tst_chromelauncher.moc"
