// The browser of the run and the run's end, without any window: a stand-in browser, a session that
// never logs in, and a settings write the test completes itself.
#include "browser/ChromeLauncher.h"
#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "session/BrowserSupervision.h"
#include "session/LoginSession.h"
#include "session/RunShutdown.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

class TestBrowserSupervision : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // A browser that ends as soon as it has started, or none at all.
    ToolPaths tools(bool withBrowser) const
    {
        ToolPaths paths = ToolPaths::inDirectory(m_dir.filePath(QStringLiteral("res")));
        if (withBrowser) {
            QDir().mkpath(QFileInfo(paths.browser).path());
            writeTestFile(paths.browser, "#!/bin/sh\nexit 0\n", true);
        } else {
            paths.browser = m_dir.filePath(QStringLiteral("no-such-browser"));
        }
        return paths;
    }

private Q_SLOTS:
    void initTestCase() { QMLogger::initLogger(QMEnv::getQuillmereDir()); }

    void startsOnceAndItsEndEndsTheRun()
    {
        LoginSession session(tools(true), nullptr, ServiceEndpoints::defaults(), LoginSession::Options());
        BrowserSupervision browser(tools(true), ServiceEndpoints::defaults(), &session);
        QSignalSpy ended(&browser, &BrowserSupervision::ended);
        QSignalSpy failed(&browser, &BrowserSupervision::failedToStart);
        QVERIFY(browser.start());
        QVERIFY(!browser.start()); // reconnections keep the running browser
        QVERIFY(ended.wait(10000));
        QCOMPARE(failed.size(), 0);
        QVERIFY(browser.launcher()->chromeTask());
    }

    void browserThatDoesNotStart_data()
    {
        QTest::addColumn<bool>("ending");
        QTest::addRow("while the run goes on") << false;
        QTest::addRow("while the run ends") << true;
    }

    void browserThatDoesNotStart()
    {
        QFETCH(bool, ending);
        LoginSession session(tools(false), nullptr, ServiceEndpoints::defaults(), LoginSession::Options());
        BrowserSupervision browser(tools(false), ServiceEndpoints::defaults(), &session);
        QSignalSpy failed(&browser, &BrowserSupervision::failedToStart);
        const qsizetype logStart = logText().size();
        if (ending) {
            session.stopSupervision();
        }
        QVERIFY(browser.start());
        QTRY_VERIFY(logText().mid(logStart).contains(QStringLiteral("browser did not start: ")));
        QCoreApplication::processEvents();
        // The user is told only while the run goes on; the tunnel stays for a browser of their own.
        QCOMPARE(failed.size(), ending ? 0 : 1);
        if (!ending) {
            QCOMPARE(failed.constFirst().at(0).value<AlertCause>(), AlertCause::ToolMissing);
            QCOMPARE(failed.constFirst().at(1).toString(), QStringLiteral("chromium"));
        }
    }

    // The run ends once the settings are written and the browser is gone, however many ways lead there.
    void oneEndAfterTheSettingsAreWritten()
    {
        LoginSession session(tools(true), nullptr, ServiceEndpoints::defaults(), LoginSession::Options());
        BrowserSupervision browser(tools(true), ServiceEndpoints::defaults(), &session);
        RunShutdown shutdown(&session, &browser, 1000);
        QSignalSpy finished(&shutdown, &RunShutdown::finished);
        std::function<void()> written;
        int saves = 0;
        const auto save = [&](std::function<void()> done) {
            ++saves;
            written = std::move(done);
        };
        QVERIFY(shutdown.begin(save));
        QVERIFY(session.isEnding());
        QVERIFY(!shutdown.begin(save));
        QCOMPARE(saves, 1);
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0); // the settings are still being written
        written();
        QTRY_COMPARE(finished.size(), 1);
    }
};

QM_TEST_MAIN(TestBrowserSupervision, QCoreApplication)
#include "tst_browsersupervision.moc"
