// The windows as a screen reader finds them over the accessibility bus (AT-SPI), and the road
// driven from the keyboard alone: keys go in through the X server (xdotool), what the app shows is
// read back over the bus. Runs under with-a11y-bus on a private Xvfb display without a tray.
#include "app/AppHarness.h"
#include "app/LoginWindow.h"
#include "app/MeasurementView.h"
#include "statusbar/StatusItem.h"
#include "statusbar/StatusWindow.h"
#include "support/LocalService.h"
#include "support/RequiredSkip.h"
#include "support/ScriptedTools.h"
#include "support/TestMain.h"
#include "ui/UiTexts.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace qm;
using namespace qm::test;

namespace {
// The directory the local service returns: three regions, the first listing every server, and
// three relays that each belong to that region and one other, all on port 2022.
const QByteArray kDirectory =
    R"(<user remoteFileName="/var/quillmere/file"><name authCode="A11Y-1"/><regions>)"
    R"(<region id="1" name="すべて"/><region id="2" name="香港"/><region id="3" name="東京"/>)"
    R"(</regions><servers>)"
    R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
    R"(<server host="127.0.0.3" port="2022" display="東京サーバー01" regions="1,3"/>)"
    R"(<server host="127.0.0.4" port="2022" display="東京サーバー02" regions="1,3"/>)"
    R"(</servers></user>)";

// A helper run by /usr/bin/python3 with a mode (walk or watch) and this process's id; it talks to
// the accessibility bus for the test.
const QString kProbe = QStringLiteral(QM_SOURCE_DIR "/tests/support/atspi-probe.py");

// Waits for a child without blocking the event loop: the app answers the probe from it.
bool finish(QProcess& process, int ms = 30000)
{
    // Polling with qWait keeps this process's event loop running. A blocking waitForFinished would
    // leave the probe's bus queries to the app unanswered. Success needs a normal exit with code 0
    // before the deadline; otherwise the result is false.
    QDeadlineTimer deadline(ms);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QTest::qWait(10);
    }
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Keys as the X server gets them from a keyboard.
bool keys(const QStringList& args)
{
    QProcess xdotool;
    // Each call starts xdotool afresh with arguments such as key Tab or type text, and waits up to
    // 10 s.
    xdotool.start(QStringLiteral("xdotool"), args);
    return finish(xdotool, 10000);
}

// The app's windows over the bus; "unnamed" lists each focusable or interactive control without a name.
QJsonObject walk()
{
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {kProbe, QStringLiteral("walk"), QString::number(QCoreApplication::applicationPid())});
    // On failure the probe's error output is logged and an empty object is returned.
    if (!finish(probe)) {
        qWarning("probe: %s", probe.readAllStandardError().constData());
        return {};
    }
    // Output that does not parse as a JSON object also yields an empty object.
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

// name -> role of every node of the window whose name starts with `window`.
QMultiHash<QString, QJsonObject> nodesOf(const QJsonObject& tree, const QString& window)
{
    // A multi-hash because several nodes may share a name, as the region pop-up and its chosen
    // text do; values() returns all of them. Each value is the whole node, with fields such as
    // role, states, description, value and max. An empty window prefix matches every window.
    QMultiHash<QString, QJsonObject> nodes;
    for (const QJsonValue w : tree.value(QStringLiteral("windows")).toArray()) {
        if (!w[QStringLiteral("name")].toString().startsWith(window)) {
            continue;
        }
        for (const QJsonValue n : w[QStringLiteral("nodes")].toArray()) {
            nodes.insert(n[QStringLiteral("name")].toString(), n.toObject());
        }
    }
    return nodes;
}

QString unnamed(const QJsonObject& tree)
{
    QStringList lines;
    // One line per unnamed control. The joined text is empty when every control has a name, and
    // otherwise serves as the failure message.
    for (const QJsonValue u : tree.value(QStringLiteral("unnamed")).toArray()) {
        lines << u.toString();
    }
    return lines.join(QLatin1Char('\n'));
}

// The app's events over the bus while it runs, as a screen reader registers for them.
class Watch {
public:
    bool start()
    {
        // The probe prints a ready line once it has registered for events. Until then stdout is
        // gathered every 20 ms, for at most 15 s or until the probe exits.
        m_probe.start(QStringLiteral("/usr/bin/python3"),
                      {kProbe, QStringLiteral("watch"), QString::number(QCoreApplication::applicationPid())});
        QDeadlineTimer deadline(15000);
        while (!m_out.contains("ready\n") && !deadline.hasExpired() && m_probe.state() != QProcess::NotRunning) {
            QTest::qWait(20);
            m_out += m_probe.readAllStandardOutput();
        }
        // Qt learns of the new listener from the registry.
        QTest::qWait(300);
        // False when the probe exited or never printed ready; callers wrap the call in QVERIFY.
        return m_out.contains("ready\n");
    }
    ~Watch()
    {
        // Standard input is closed first, and a probe still running after 3 s is killed.
        m_probe.closeWriteChannel();
        if (!m_probe.waitForFinished(3000)) {
            m_probe.kill();
            m_probe.waitForFinished(1000);
        }
    }
    // Whether an event of the kind named `name` came, from a node of `role` when given.
    bool saw(const QString& event, const QString& name, const QString& role = {})
    {
        // All output so far is kept and parsed again on every call, so an event that arrived
        // before an earlier call still counts. A line cut off mid-read fails to parse now and
        // matches once the rest of it arrives.
        m_out += m_probe.readAllStandardOutput();
        for (const QByteArray& line : m_out.split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value(QStringLiteral("event")).toString() == event &&
                e.value(QStringLiteral("name")).toString() == name &&
                (role.isEmpty() || e.value(QStringLiteral("role")).toString() == role)) {
                return true;
            }
        }
        return false;
    }
    QString text() const { return QString::fromUtf8(m_out); }

private:
    QProcess m_probe;
    QByteArray m_out;
};

// The AT-SPI event for a changed accessible name, as the probe reports it.
const QString kNameChanged = QStringLiteral("PropertyChange:accessible-name");

SshServerPtr relay(const QString& name, const QString& host)
{
    // Port 2022, as in the directory; the name is what the menus and measurement rows show.
    return std::make_shared<SshServer>(host, QStringLiteral("2022"), name);
}
} // namespace

class TestA11y : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    LocalService m_service{LocalService::Options{1, 1, 0, {}}};

    QString path(const QString& name) const { return m_dir.filePath(name); }
    std::unique_ptr<Harness> harness(const QString& settingsName, const ToolPaths& tools = ToolPaths::inResourceDir())
    {
        ServiceEndpoints e = unreachable();
        // The directory comes over HTTPS from the local service, while reports, support and the
        // start page use its plain HTTP port. The second directory host stays unreachable.
        e.serverInfoHostA = QStringLiteral("localhost:%1").arg(m_service.httpsPort());
        e.reportHost = e.supportHost = e.startPageHost = QStringLiteral("127.0.0.1:%1").arg(m_service.httpPort());
        auto h = std::make_unique<Harness>(path(settingsName), e, nullptr, tools);
        // The service's own CA is added so that the HTTPS directory fetch passes certificate
        // verification.
        h->http.setExtraCaCertificates(QSslCertificate::fromPath(m_service.caFile()));
        return h;
    }
    static bool showActive(QWidget* window)
    {
        // Activation is requested explicitly, and the wait confirms the window became active
        // before any keys are sent to it.
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, 10000);
    }
    static QString focusName()
    {
        // Empty when no widget has focus, so a comparison fails instead of dereferencing null.
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    }

    // The arrows reach every entry, the display-only first line included; each has its name; the
    // relays' submenu opens with Right, named, the current relay ticked; Escape closes both.
    QStringList lookAtOpenMenu(StatusItem& item)
    {
        // Problems are collected instead of checked with QVERIFY, because this runs from a timer
        // inside the menu's own event loop. The test function checks the list once the menu has
        // closed.
        QStringList problems;
        QJsonObject tree = walk();
        if (!unnamed(tree).isEmpty()) {
            problems << unnamed(tree);
        }
        auto nodes = nodesOf(tree, QString());
        QList<QAction*> entries;
        // Separators can be neither reached nor named, so they are left out of both checks.
        for (QAction* a : item.menu()->actions()) {
            if (!a->isSeparator()) {
                entries << a;
                if (!nodes.contains(a->text())) {
                    problems << QStringLiteral("no entry named ") + a->text();
                }
            }
        }
        QList<QAction*> reached;
        // Down is pressed at most twice per entry, and pressing stops once every entry has been
        // active. An entry met again is not counted twice.
        for (int i = 0; i < entries.size() * 2 && reached.size() < entries.size(); ++i) {
            keys({QStringLiteral("key"), QStringLiteral("Down")});
            QTest::qWait(100);
            if (item.menu()->activeAction() && !reached.contains(item.menu()->activeAction())) {
                reached << item.menu()->activeAction();
            }
        }
        for (QAction* a : entries) {
            if (!reached.contains(a)) {
                problems << QStringLiteral("not reached by the arrows: ") + a->text();
            }
        }
        // The relay entry is made active directly, so that Right opens its submenu whatever the
        // arrows left active.
        item.menu()->setActiveAction(item.serverMi());
        keys({QStringLiteral("key"), QStringLiteral("Right")});
        QDeadlineTimer deadline(5000);
        while (!item.serverMenu()->isVisible() && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        tree = walk();
        nodes = nodesOf(tree, UiTexts::serverMenuTitle());
        // The submenu is found by its title. It must list the first relay and show the second,
        // made current by setServerMenu, as checked.
        if (!nodes.contains(QStringLiteral("香港サーバー01")) || !nodes.value(QStringLiteral("東京サーバー01"))
                                                                      .value(QStringLiteral("states"))
                                                                      .toArray()
                                                                      .contains(QStringLiteral("checked"))) {
            problems << QStringLiteral("relays' submenu: ") + QString::fromUtf8(QJsonDocument(tree).toJson());
        }
        // The first Escape closes the submenu and the second closes the menu, which ends the
        // menu's loop and lets the test continue.
        keys({QStringLiteral("key"), QStringLiteral("Escape")});
        QTest::qWait(200);
        keys({QStringLiteral("key"), QStringLiteral("Escape")});
        return problems;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("QM_NO_A11Y_BUS")) {
            // Skipped through QM_SKIP_UNLESS_REQUIRED, with the variable's text as the reason.
            QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_A11Y_BUS")));
        }
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            // xdotool sends keys through an X server, so on any platform other than xcb there is
            // no way to type.
            QM_SKIP_UNLESS_REQUIRED("no X display (Xvfb) for the keys");
        }
        // A missing xdotool fails the test outright instead of skipping it.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        QVERIFY(m_service.setDirectory(kDirectory));
    }

    void loginWindow()
    {
        auto h = harness(QStringLiteral("window.ini"));
        QVERIFY(h->start());
        QVERIFY(showActive(&h->window));
        // The first empty field has the focus.
        QCOMPARE(focusName(), QStringLiteral("textFieldId"));

        QJsonObject tree = walk();
        QVERIFY(!tree.isEmpty());
        QVERIFY2(unnamed(tree).isEmpty(), qPrintable(unnamed(tree)));
        auto nodes = nodesOf(tree, QStringLiteral("Quillmere"));
        // Each pair is a node name and the role the bus must report for it; the window itself must
        // be a dialog.
        const QList<std::pair<QString, QString>> expected = {
            {h->window.windowTitle(), QStringLiteral("dialog")},
            {QStringLiteral("ログインID"), QStringLiteral("text")},
            // Qt 6.4 reports a password field as text, with its contents hidden.
            {QStringLiteral("パスワード"), QStringLiteral("text")},
            {QStringLiteral("ログイン情報を保存する"), QStringLiteral("check box")},
            {QStringLiteral("ログイン"), QStringLiteral("push button")},
            {UiTexts::loginProgressName(), QStringLiteral("progress bar")},
        };
        for (const auto& [name, role] : expected) {
            QVERIFY2(nodes.contains(name), qPrintable(name));
            QCOMPARE(nodes.value(name).value(QStringLiteral("role")).toString(), role);
        }
        QCOMPARE(nodes.value(QStringLiteral("パスワード")).value(QStringLiteral("description")).toString(),
                 UiTexts::passwordDescription());
        // A pop-up is named by its choice; its label reaches the screen reader as the label it has.
        QJsonObject region;
        // Several nodes carry the pop-up's current text, and only the combo box among them is kept
        // for the checks below.
        for (const QJsonObject& n : nodes.values(h->popup()->currentText())) {
            if (n.value(QStringLiteral("role")).toString() == QLatin1String("combo box")) {
                region = n;
            }
        }
        QCOMPARE(region.value(QStringLiteral("role")).toString(), QStringLiteral("combo box"));
        QCOMPARE(region.value(QStringLiteral("description")).toString(), UiTexts::regionDescription());

        // Tab follows the window's order, round to the start.
        for (const char* next :
             {"textFieldPassword", "popupServerSelection", "checkboxSaveLogin", "buttonLogin", "textFieldId"}) {
            // Each Tab is checked before the next is sent, and the last one wraps from the login
            // button back to the ID field.
            QVERIFY(keys({QStringLiteral("key"), QStringLiteral("Tab")}));
            QTRY_COMPARE_WITH_TIMEOUT(focusName(), QLatin1String(next), 5000);
        }

        // The speed test's rows: each relay's bar with its name and its value.
        const SshServerList relays = {relay(QStringLiteral("香港サーバー01"), QStringLiteral("127.0.0.2")),
                                      relay(QStringLiteral("東京サーバー01"), QStringLiteral("127.0.0.3"))};
        // Two relays' rows: the first half copied, the second finished with a result of 812.5.
        h->window.showMeasurement(relays);
        MeasurementView* view = h->window.measurementView();
        view->setCopyProgress(relays[0].get(), 0.5);
        view->setResult(relays[1].get(), true, 812.5);
        tree = walk();
        QVERIFY2(unnamed(tree).isEmpty(), qPrintable(unnamed(tree)));
        nodes = nodesOf(tree, QStringLiteral("Quillmere"));
        const QJsonObject half = nodes.value(UiTexts::relayMeasurement(QStringLiteral("香港サーバー01")));
        QCOMPARE(half.value(QStringLiteral("role")).toString(), QStringLiteral("progress bar"));
        // Progress is reported on a scale of 0 to 1000: 0.5 reads 500, a finished row reads 1000,
        // and its speed goes into the description.
        QCOMPARE(half.value(QStringLiteral("value")).toDouble(), 500.0);
        QCOMPARE(half.value(QStringLiteral("max")).toDouble(), 1000.0);
        const QJsonObject done = nodes.value(UiTexts::relayMeasurement(QStringLiteral("東京サーバー01")));
        QCOMPARE(done.value(QStringLiteral("value")).toDouble(), 1000.0);
        QCOMPARE(done.value(QStringLiteral("description")).toString(), QStringLiteral("812.5 KB/s"));
        QVERIFY(nodes.contains(UiTexts::measurementRowsName()));
        QVERIFY(nodes.contains(UiTexts::measurementName()));

        // The rows sit between the check box and the button, and so does their stop in the tab order.
        h->window.activateWindow();
        // Focus is set on the check box directly. The first Tab must then land inside the
        // measurement view and the second on the login button.
        h->window.findChild<QWidget*>(QStringLiteral("checkboxSaveLogin"))->setFocus();
        QVERIFY(keys({QStringLiteral("key"), QStringLiteral("Tab")}));
        QTRY_VERIFY_WITH_TIMEOUT(view->isAncestorOf(QApplication::focusWidget()), 5000);
        QVERIFY(keys({QStringLiteral("key"), QStringLiteral("Tab")}));
        QTRY_COMPARE_WITH_TIMEOUT(focusName(), QStringLiteral("buttonLogin"), 5000);
        // The progress is ended and the window hidden, since the harness is discarded at the end
        // of this test.
        h->window.endProgress();
        h->window.hide();
    }

    void alertAnswersEscape_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("answer");
        // Escape is the cancel answer; an alert with one button has only that one.
        QTest::newRow("send-log question") << 0 << AlertPresenter::FirstButton + 1;
        QTest::newRow("quit question") << 1 << AlertPresenter::FirstButton + 1;
        QTest::newRow("login failed") << 2 << AlertPresenter::FirstButton;
    }

    void alertAnswersEscape()
    {
        QFETCH(int, which);
        QFETCH(int, answer);
        // A refused login gives one default button and no detail.
        const AlertContent alerts[] = {UiTexts::sendLogQuestion(), UiTexts::quitQuestion(),
                                       UiTexts::loginFailed({LoginFailure::Kind::Refused})};
        const AlertContent& alert = alerts[which];
        QJsonObject tree;
        bool escaped = false;
        QTimer look;
        look.setInterval(100);
        // runModal blocks in exec, so the alert is inspected from a timer that fires inside exec's
        // loop. The non-empty tree check, together with look.stop, limits the walk and the Escape
        // to one round.
        connect(&look, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !tree.isEmpty()) {
                return;
            }
            // Without a window manager nothing else gives it the keyboard.
            if (!box->isActiveWindow()) {
                // Activation is requested and the check repeats on the next tick, once the box has
                // the keyboard.
                box->activateWindow();
                return;
            }
            look.stop();
            tree = walk();
            // The tree is taken before Escape, while the box is still open.
            escaped = keys({QStringLiteral("key"), QStringLiteral("Escape")});
        });
        // An alert the keys cannot close must not hang the test.
        QTimer::singleShot(30000, this, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // After done(-1) no button was clicked, so runModal returns its fallback answer;
                // escaped stays false and the test fails.
                box->done(-1);
            }
        });
        look.start();
        MessageBoxAlertPresenter presenter;
        // The real presenter is used, so the bus sees a real QMessageBox.
        const int got = presenter.runModal(alert);
        QVERIFY(escaped);
        QCOMPARE(got, answer);
        QVERIFY2(unnamed(tree).isEmpty(), qPrintable(unnamed(tree)));
        // The alert's window is found by its title, which runModal also uses as the window title.
        const auto nodes = nodesOf(tree, alert.title);
        QVERIFY2(!nodes.isEmpty(), QJsonDocument(tree).toJson().constData());
        for (const QString& button : alert.buttons) {
            QCOMPARE(nodes.value(button).value(QStringLiteral("role")).toString(), QStringLiteral("push button"));
        }
    }

    void statusWindowAndMenu()
    {
        StatusItem item(StatusImages::load(), QStringLiteral("東京サーバー01"));
        const SshServerList relays = {relay(QStringLiteral("香港サーバー01"), QStringLiteral("127.0.0.2")),
                                      relay(QStringLiteral("東京サーバー01"), QStringLiteral("127.0.0.3"))};
        // The second relay is made current, and the submenu check expects it to be ticked.
        item.setServerMenu(relays, relays[1]);
        item.show();
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        QVERIFY(showActive(window));
        // The menu button starts with the focus, so Space later opens the menu.
        QCOMPARE(QApplication::focusWidget(), window->menuButton());

        QJsonObject tree = walk();
        QVERIFY2(unnamed(tree).isEmpty(), qPrintable(unnamed(tree)));
        auto nodes = nodesOf(tree, QStringLiteral("Quillmere"));
        QCOMPARE(nodes.value(QStringLiteral("Quillmere")).value(QStringLiteral("role")).toString(),
                 QStringLiteral("frame"));
        // The status line's node is named by its text, which here includes the relay given to
        // StatusItem.
        QCOMPARE(nodes.value(QStringLiteral("接続中: 東京サーバー01")).value(QStringLiteral("description")).toString(),
                 UiTexts::statusLineDescription());
        QVERIFY(nodes.contains(UiTexts::connectionStateName(ConnectionState::Connected)));
        QCOMPARE(nodes.value(UiTexts::menuButton()).value(QStringLiteral("description")).toString(),
                 UiTexts::menuButtonDescription());

        // A change of state is announced: the line, and the picture where only it changes.
        {
            // The block ends the watch probe before the menu part runs.
            Watch watch;
            QVERIFY(watch.start());
            item.setConnecting();
            // A change to Connecting is expected as a renamed graphic node; a change to
            // Disconnected is expected from the label.
            QTRY_VERIFY2_WITH_TIMEOUT(watch.saw(kNameChanged, UiTexts::connectionStateName(ConnectionState::Connecting),
                                                QStringLiteral("graphic")),
                                      qPrintable(watch.text()), 5000);
            item.setDisconnected();
            QTRY_VERIFY2_WITH_TIMEOUT(watch.saw(kNameChanged, QStringLiteral("未接続"), QStringLiteral("label")),
                                      qPrintable(watch.text()), 5000);
        }
        // Back to Connected for the menu part.
        item.setConnected(QStringLiteral("東京サーバー01"));

        // Space opens the menu, which runs a loop of its own: it is looked at from there.
        QStringList problems;
        bool looked = false;
        QTimer look;
        look.setInterval(100);
        // The timer fires inside the menu's own loop once Space has opened it, and looked makes
        // the inspection run only once.
        connect(&look, &QTimer::timeout, this, [&] {
            if (!item.menu()->isVisible() || looked) {
                return;
            }
            look.stop();
            looked = true;
            problems = lookAtOpenMenu(item);
        });
        // A menu the keys cannot close must not hang the test.
        QTimer::singleShot(60000, item.menu(), &QMenu::close);
        look.start();
        QVERIFY(keys({QStringLiteral("key"), QStringLiteral("space")}));
        // Waits both for the inspection and for the two Escapes that close the menu.
        QTRY_VERIFY_WITH_TIMEOUT(looked && !item.menu()->isVisible(), 60000);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // One login from the keyboard alone against the relays, the state read back over the bus.
    void keyboardLogin()
    {
        if (qEnvironmentVariableIsEmpty("QM_RELAYS_DIR") || !QFile::exists(qEnvironmentVariable("QM_RELAYS_DIR"))) {
            QM_SKIP_UNLESS_REQUIRED("the relay stack is not running");
        }
        const QString res = path(QStringLiteral("res"));
        // A browser and the two launchers are placed in a directory of the test's, which
        // ToolPaths::inDirectory then uses in place of the resource directory.
        QVERIFY(installFetchingBrowser(res));
        for (const char* tool : {"radu", "zazi"}) {
            QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/resources/launchers/") + QLatin1String(tool),
                                res + QLatin1Char('/') + QLatin1String(tool)));
        }
        // Points QM_FAKE_BROWSER_ARGS at a file in the temporary directory.
        qputenv("QM_FAKE_BROWSER_ARGS", path(QStringLiteral("browser.args")).toUtf8());
        auto h = harness(QStringLiteral("login.ini"), ToolPaths::inDirectory(res));
        QVERIFY(h->start());
        QVERIFY(showActive(&h->window));
        Watch watch;
        QVERIFY(watch.start());

        // Keys are typed 30 ms apart into the focused ID field, and Tab then moves to the password
        // field.
        QVERIFY(
            keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("qmrelay")}));
        QVERIFY(keys({QStringLiteral("key"), QStringLiteral("Tab")}));
        QVERIFY(keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                      QStringLiteral("qm-relay-pass")}));
        // Every key must have arrived before Return; otherwise a partial password would be sent.
        QTRY_COMPARE_WITH_TIMEOUT(h->passwordField()->text(), QStringLiteral("qm-relay-pass"), 5000);
        QVERIFY(keys({QStringLiteral("key"), QStringLiteral("Return")}));

        // Allows up to 90 s for the login to connect against the relays, then up to 10 s for the
        // status window to appear.
        QTRY_COMPARE_WITH_TIMEOUT(h->session->connectionState(), ConnectionState::Connected, 90000);
        QTRY_VERIFY_WITH_TIMEOUT(h->delegate->statusItem() && h->delegate->statusItem()->statusWindow() &&
                                     h->delegate->statusItem()->statusWindow()->isVisible(),
                                 10000);
        // What a screen reader heard on the way: the button's new name and the bars' values.
        QVERIFY2(watch.saw(kNameChanged, QStringLiteral("接続中 ..."), QStringLiteral("push button")),
                 qPrintable(watch.text()));
        // Any accessible-value event is enough to show that the bars' values were announced during
        // the login.
        QVERIFY2(watch.text().contains(QStringLiteral("accessible-value")), qPrintable(watch.text()));

        const QJsonObject tree = walk();
        QVERIFY2(unnamed(tree).isEmpty(), qPrintable(unnamed(tree)));
        // The status menu's first line must appear on the bus under the same text.
        const QString line = h->delegate->statusItem()->connectionStatusMi()->text();
        QVERIFY(line.startsWith(QStringLiteral("接続中: ")));
        QVERIFY2(nodesOf(tree, QStringLiteral("Quillmere")).contains(line), QJsonDocument(tree).toJson().constData());

        // terminateTasks ends the session, and the harness counts the resulting quit request
        // instead of quitting the test process.
        h->delegate->terminateTasks();
        QTRY_VERIFY_WITH_TIMEOUT(h->quits > 0, 10000);
    }
};

// Runs the tests under a QApplication, which the widgets and their accessibility need.
QM_TEST_MAIN(TestA11y, QApplication)
#include "tst_a11y.moc"
