// What the user is told before any login: missing tools, the directory still loading, where to type.
#include "app/AppHarness.h"
#include "netwatch/NetworkWatch.h"
#include "platform/DesktopNotifier.h"
#include "platform/UserDefaults.h"
#include "session/StartupGate.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

namespace {
// Shell script written into every launcher that should count as present; it prints one fixed
// release line whatever arguments it gets, which is enough to answer the version check.
const QByteArray kAnswers = "#!/bin/sh\necho 'Release 0.78'\n";
} // namespace

// Each slot builds its own harness; the shared temporary directory keeps the rows apart by naming
// each settings file or resource directory after the data tag.
class TestGuidance : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A resource directory with the named launchers present and answering their version flag.
    ToolPaths toolsWith(const QString& name, const QStringList& present) const
    {
        const QString res = path(name);
        const ToolPaths tools = ToolPaths::inDirectory(res);
        // The browser launcher's path lies inside this nested directory, and QFile::open cannot
        // create a file in a directory that does not yet exist.
        QDir().mkpath(res + QStringLiteral("/Chromium.app/Contents/MacOS"));
        const QHash<QString, QString> launcher{{QStringLiteral("radu"), tools.radu},
                                               {QStringLiteral("zazi"), tools.zazi},
                                               {QStringLiteral("browser"), tools.browser}};
        // Tools left out of present are never written, so their paths do not exist; that absence
        // is how a missing tool is simulated. A name not in the launcher map gives an empty path,
        // whose open fails and is skipped.
        for (const QString& tool : present) {
            QFile f(launcher.value(tool));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(kAnswers);
                f.close();
                // Without the owner's execute bit the check could not run the script and would
                // treat the tool as missing even though the file exists.
                f.setPermissions(f.permissions() | QFile::ExeOwner);
            }
        }
        return tools;
    }
    std::unique_ptr<Harness> harness(const ToolPaths& tools, bool checkTools)
    {
        // Only checkTools is overridden in the services; with false the tool check is skipped, so
        // a directory without launchers raises no alert.
        return std::make_unique<Harness>(
            path(QStringLiteral("settings.ini")), unreachable(),
            [checkTools](AppDelegate::Services& s) { s.checkTools = checkTools; }, tools);
    }

private Q_SLOTS:
    void missingToolIsNamedBeforeLogin_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("named"); // programs and packages the detail must name
        QTest::addColumn<bool>("loginPossible");
        QTest::addRow("tunnel tool") << QStringList{QStringLiteral("zazi"), QStringLiteral("browser")}
                                     << QStringList{QStringLiteral("plink"), QStringLiteral("putty-tools")} << false;
        QTest::addRow("copy tool") << QStringList{QStringLiteral("radu"), QStringLiteral("browser")}
                                   << QStringList{QStringLiteral("pscp"), QStringLiteral("putty-tools")} << false;
        // The tunnel still serves a browser of the user's own.
        QTest::addRow("browser") << QStringList{QStringLiteral("radu"), QStringLiteral("zazi")}
                                 << QStringList{QStringLiteral("chromium")} << true;
    }

    void missingToolIsNamedBeforeLogin()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, named);
        QFETCH(bool, loginPossible);
        // The data tag names the resource directory, so each row starts from an empty directory
        // and sees only its own launchers.
        auto h = harness(toolsWith(QLatin1String(QTest::currentDataTag()), present), true);
        QVERIFY(h->start());
        // A single alert with the same title whichever tool is missing; only its detail text tells
        // the tools apart.
        QCOMPARE(h->alerts.shown, QStringList{QStringLiteral("必要なプログラムがありません")});
        for (const QString& word : named) {
            // On failure the whole detail is printed, so a missing program or package name is easy
            // to spot.
            QVERIFY2(h->alerts.details.first().contains(word), qPrintable(h->alerts.details.first()));
        }
        // In the browser row login stays enabled, while a missing tunnel or copy tool disables it.
        QCOMPARE(h->loginButton()->isEnabled(), loginPossible);
        QVERIFY(h->idField()->isEnabled());
        QCOMPARE(h->session->userId(), std::nullopt); // no login was tried
    }

    void allToolsPresentSaysNothing()
    {
        const QStringList all{QStringLiteral("radu"), QStringLiteral("zazi"), QStringLiteral("browser")};
        auto h = harness(toolsWith(QStringLiteral("all"), all), true);
        QVERIFY(h->start());
        QVERIFY(h->alerts.shown.isEmpty());
        QVERIFY(h->loginButton()->isEnabled());
    }

    // The link's changes reach the desktop, named by the relay, unless the settings key says off.
    void linkChangesAreNoticed_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("enabled");
        // An empty setting leaves the key unwritten, so this row checks the notifier's default
        // state.
        QTest::addRow("default") << QString() << true;
        QTest::addRow("off") << QStringLiteral("off") << false;
    }

    void linkChangesAreNoticed()
    {
        QFETCH(QString, setting);
        QFETCH(bool, enabled);
        // A separate settings file per row keeps the "off" value from reaching the default row.
        const QString settings = path(QStringLiteral("notices-%1.ini").arg(QLatin1String(QTest::currentDataTag())));
        if (!setting.isEmpty()) {
            UserDefaults(settings).setString(DesktopNotifier::settingsKey(), setting);
        }
        // The harness is never started: whether the notifier is enabled is read from the settings
        // when it is constructed.
        auto h = std::make_unique<Harness>(settings, unreachable());
        DesktopNotifier* notifier = h->delegate->notifier();
        QCOMPARE(notifier->isEnabled(), enabled);
        if (!enabled) {
            return;
        }
        QSignalSpy delivered(notifier, &DesktopNotifier::delivered);
        // The signals are emitted by hand instead of making a real connection; QTRY_COMPARE allows
        // for delivery that arrives through the event loop.
        Q_EMIT h->session->stateChanged(ConnectionState::Connected);
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.at(0).at(0).value<NoticeText>().summary, QStringLiteral("接続しました"));
        Q_EMIT h->delegate->networkWatch()->networkStatusChanged(false);
        QTRY_COMPARE(delivered.size(), 2);
        QCOMPARE(delivered.at(1).at(0).value<NoticeText>().summary, QStringLiteral("ネットワークに接続できません"));
    }

    void typingDuringTheLoadThenFocus_data()
    {
        QTest::addColumn<QString>("typedId");
        QTest::addColumn<QString>("focused");
        QTest::addRow("nothing typed") << QString() << QStringLiteral("textFieldId");
        QTest::addRow("id typed") << QStringLiteral("u1") << QStringLiteral("textFieldPassword");
    }

    void typingDuringTheLoadThenFocus()
    {
        QFETCH(QString, typedId);
        QFETCH(QString, focused);
        // No tools exist and checking is off, so no alert interferes, and
        // applicationDidFinishLaunching is called directly so the loading state can be observed
        // before it ends.
        auto h = harness(ToolPaths::inDirectory(path(QStringLiteral("none"))), false);
        QSignalSpy done(h->delegate, &AppDelegate::startupFinished);
        h->window.show();
        h->delegate->applicationDidFinishLaunching();
        // Still loading: the credentials can be typed, the login waits, a line says why.
        QVERIFY(!h->delegate->startupGate()->isOpen());
        QVERIFY(!h->loginButton()->isEnabled());
        QVERIFY(!h->popup()->isEnabled());
        QCOMPARE(h->widget<QLabel>("labelProgress")->text(), QStringLiteral("サーバーリストを取得しています…"));
        QVERIFY(h->idField()->isEnabled());
        QCOMPARE(h->window.focusWidget(), h->idField());
        QTest::keyClicks(h->idField(), typedId);
        QTest::keyClicks(h->passwordField(), QStringLiteral("pw"));
        // Startup must finish within 15 seconds even though every service endpoint is unreachable;
        // what was typed meanwhile has to survive it.
        QVERIFY(done.wait(15000));
        QCOMPARE(h->idField()->text(), typedId);
        QCOMPARE(h->passwordField()->text(), QStringLiteral("pw"));
        QVERIFY(h->loginButton()->isEnabled());
        QVERIFY(h->widget<QLabel>("labelProgress")->text().isEmpty());
        // The password field was typed into last: focus follows the first empty field only when
        // the user has not put the cursor somewhere already.
        h->idField()->clearFocus();
        h->passwordField()->clearFocus();
        // With no field focused, the first empty field is chosen: the id field if nothing was
        // typed into it, otherwise the password field.
        h->window.focusFirstEmptyField();
        QCOMPARE(h->window.focusWidget()->objectName(), focused);
    }
};

// QApplication rather than QCoreApplication, because the harness shows real widgets and sends them
// key clicks.
QM_TEST_MAIN(TestGuidance, QApplication)
#include "tst_guidance.moc"
