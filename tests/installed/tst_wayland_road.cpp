// The installed program on the whole road in a Wayland session (tests/support/on-sway): started as
// the session's own user, typed into with wtype (the compositor's virtual keyboard), its window
// placement read from sway's IPC, its tray item (waybar) driven over the tray's menu protocol, or
// its status window (no tray) by keyboard; Debian's Chromium reaches the start page through the
// tunnel, and the app ends with the browser. Screenshots with grim go to QM_SCREENSHOT_DIR.
#include "InstalledRoad.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace qm::test;

namespace {
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="WAY-9"/><regions>)"
                              R"(<region id="1" name="すべて"/><region id="2" name="香港"/></regions><servers>)"
                              R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
                              R"(<server host="127.0.0.3" port="2022" display="香港サーバー02" regions="1,2"/>)"
                              R"(</servers></user>)";
const QString kAppId = QStringLiteral("jp.quillmere.Quillmere");

bool wtype(const QStringList& args)
{
    return run(QStringLiteral("wtype"), args).ok;
}

// Keys in one go: each new virtual keyboard loses its first key while its keymap settles, hence
// the shift first.
QStringList keyArgs(const QStringList& names)
{
    QStringList args{QStringLiteral("-M"),    QStringLiteral("shift"), QStringLiteral("-m"),
                     QStringLiteral("shift"), QStringLiteral("-s"),    QStringLiteral("200")};
    for (const QString& k : names) {
        args << QStringLiteral("-k") << k << QStringLiteral("-s") << QStringLiteral("150");
    }
    return args;
}

bool keys(const QStringList& names)
{
    return wtype(keyArgs(names));
}

bool swaymsg(const QString& command)
{
    return run(QStringLiteral("swaymsg"), {command}).ok;
}

struct View {
    bool found = false;
    QString name;
    QString type;
    QRect rect;
    bool focused = false;
    bool urgent = false;
    bool visible = false;
    int decoHeight = 0;
    // With the title bar.
    QRect frame() const { return rect.adjusted(0, -decoHeight, 0, 0); }
};

void collectViews(const QJsonObject& node, QList<View>& views, const QString& appId = kAppId)
{
    if (node.value(QStringLiteral("app_id")).toString() == appId) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        views.append({true, node.value(QStringLiteral("name")).toString(),
                      node.value(QStringLiteral("type")).toString(),
                      QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                            r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt()),
                      node.value(QStringLiteral("focused")).toBool(), node.value(QStringLiteral("urgent")).toBool(),
                      node.value(QStringLiteral("visible")).toBool(),
                      node.value(QStringLiteral("deco_rect")).toObject().value(QStringLiteral("height")).toInt()});
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
            collectViews(child.toObject(), views, appId);
        }
    }
}

// The program's window whose title matches, from sway's tree.
View findView(const QRegularExpression& title)
{
    const Run tree =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    QList<View> views;
    collectViews(QJsonDocument::fromJson(tree.out).object(), views);
    for (const View& v : views) {
        if (title.match(v.name).hasMatch()) {
            return v;
        }
    }
    return {};
}

// Whether a window of the given Wayland app id is mapped.
bool appMapped(const QString& appId)
{
    const Run tree =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    QList<View> views;
    collectViews(QJsonDocument::fromJson(tree.out).object(), views, appId);
    return !views.isEmpty();
}

// The area sway centres floating windows in: the focused workspace's, without the bar.
QRect workspaceRect()
{
    const Run ws =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_workspaces")});
    for (const QJsonValue w : QJsonDocument::fromJson(ws.out).array()) {
        const QJsonObject o = w.toObject();
        if (o.value(QStringLiteral("name")).toString() == QLatin1String("1")) {
            const QJsonObject r = o.value(QStringLiteral("rect")).toObject();
            return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                         r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
        }
    }
    return {};
}

// The output's area in logical units (half as wide at scale 2).
QRect outputRect()
{
    const Run outputs =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")});
    const QJsonObject r =
        QJsonDocument::fromJson(outputs.out).array().at(0).toObject().value(QStringLiteral("rect")).toObject();
    return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                 r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
}

QString scaleSuffix()
{
    const QString scale = qEnvironmentVariable("QM_WAYLAND_SCALE", QStringLiteral("1"));
    return scale == QLatin1String("1") ? QString() : QStringLiteral("-scale") + scale;
}

// A screenshot of the whole output, or of rect (logical coordinates), into QM_SCREENSHOT_DIR.
void screenshotNamed(const QString& file, const QRect& rect = QRect());

void screenshot(const QString& name, const QRect& rect = QRect())
{
    screenshotNamed(name + scaleSuffix(), rect);
}

// The same, with the file's name as given.
void screenshotNamed(const QString& file, const QRect& rect)
{
    const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    QStringList args;
    if (rect.isValid()) {
        args << QStringLiteral("-g")
             << QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }
    args << dir + QLatin1Char('/') + file + QStringLiteral(".png");
    if (!run(QStringLiteral("grim"), args).ok) {
        qWarning("grim could not take %s", qPrintable(file));
    }
}

// The picture of rect (logical coordinates) once two captures in a row agree: what the compositor
// shows after the window has drawn. Empty when grim fails.
QByteArray settledPicture(const QRect& rect)
{
    const QStringList args{
        QStringLiteral("-g"),
        QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()),
        QStringLiteral("-")};
    QByteArray last = run(QStringLiteral("grim"), args).out;
    for (int i = 0; i < 50 && !last.isEmpty(); ++i) {
        const QByteArray next = run(QStringLiteral("grim"), args).out;
        if (next == last) {
            return next;
        }
        last = next;
    }
    return {};
}

// A click of a pointer the session otherwise lacks (a headless compositor has no input devices),
// through the compositor's virtual pointer protocol. What the click opened stays open until
// finish(), which clicks elsewhere and takes the pointer off the seat.
class PointerClick {
public:
    ~PointerClick()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool click(const QPoint& at, const QString& button, const QPoint& away)
    {
        const QRect layout = outputRect();
        const QStringList command =
            asSessionUser({QStringLiteral(QM_SOURCE_DIR "/tests/support/wl-pointer"), QString::number(at.x()),
                           QString::number(at.y()), QString::number(layout.width()), QString::number(layout.height()),
                           button, QString::number(away.x()), QString::number(away.y())});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(command.first(), command.mid(1));
        QByteArray said;
        while (!said.contains("clicked\n") && m_process.waitForReadyRead(10000)) {
            said += m_process.readAllStandardOutput();
        }
        return said.contains("clicked\n");
    }

    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

} // namespace

class TestWaylandRoad : public InstalledRoad {
    Q_OBJECT
public:
    TestWaylandRoad()
        : InstalledRoad(kDirectory)
    {
    }

private:
    // Opens the focused status window's menu and takes its picture (the file's name as given)
    // once it differs from closed; then closes it again.
    bool pictureOfOpenMenu(const QString& name, const QRect& rect, const QByteArray& closed) const;

private Q_SLOTS:
    void initTestCase();
    void road();
};

bool TestWaylandRoad::pictureOfOpenMenu(const QString& name, const QRect& rect, const QByteArray& closed) const
{
    // The menu closes when the virtual keyboard that opened it goes away: this one waits.
    QProcess held;
    held.start(QStringLiteral("wtype"),
               keyArgs({QStringLiteral("space")}) + QStringList{QStringLiteral("-s"), QStringLiteral("60000")});
    if (!held.waitForStarted()) {
        return false;
    }
    QByteArray open;
    QElapsedTimer waited;
    waited.start();
    while ((open = settledPicture(rect)).isEmpty() || sameView(open, closed)) {
        if (waited.elapsed() > 20000) {
            break;
        }
        QTest::qWait(100);
    }
    const bool shown = !open.isEmpty() && !sameView(open, closed);
    if (shown) {
        screenshotNamed(name, rect);
    }
    held.kill();
    held.waitForFinished();
    return shown;
}

void TestWaylandRoad::initTestCase()
{
    m_exe = qEnvironmentVariable("QM_INSTALLED_EXE");
    if (m_exe.isEmpty()) {
        QM_SKIP_UNLESS_REQUIRED("QM_INSTALLED_EXE is not set: scripts/test sets it after installing the package");
    }
    if (!qEnvironmentVariableIsEmpty("QM_NO_WAYLAND")) {
        QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_WAYLAND")));
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QM_SKIP_UNLESS_REQUIRED("no Wayland session: run under tests/support/on-sway");
    }
    for (const char* tool : {"wtype", "grim", "swaymsg", "busctl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            QM_SKIP_UNLESS_REQUIRED(
                qPrintable(QStringLiteral("%1 is not installed (scripts/setup)").arg(QLatin1String(tool))));
        }
    }
    prepare();
}

void TestWaylandRoad::road()
{
    const bool tray = qEnvironmentVariable("QM_TRAY_HOST") == QLatin1String("waybar");
    QProcess app;
    QVERIFY(startApp(app));
    auto stopApp = qScopeGuard([&app] {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(15000)) {
            app.kill();
            app.waitForFinished();
        }
    });

    // The login window floats on the tiling compositor, at its fixed size, in the middle.
    const QRegularExpression loginTitle(QStringLiteral("^Quillmere v"));
    QTRY_VERIFY2_WITH_TIMEOUT(findView(loginTitle).found, app.readAll().constData(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(QStringLiteral("Server info can be loaded from https://localhost:")),
                              qPrintable(logText() + QString::fromUtf8(app.readAll())), 20000);
    View login = findView(loginTitle);
    QCOMPARE(login.type, QStringLiteral("floating_con"));
    const QRect area = workspaceRect();
    QVERIFY2(qAbs(login.rect.center().x() - area.center().x()) <= 2 &&
                 qAbs(login.rect.center().y() - area.center().y()) <= 2,
             qPrintable(QStringLiteral("window %1,%2 %3x%4 in area %5,%6 %7x%8")
                            .arg(login.rect.x())
                            .arg(login.rect.y())
                            .arg(login.rect.width())
                            .arg(login.rect.height())
                            .arg(area.x())
                            .arg(area.y())
                            .arg(area.width())
                            .arg(area.height())));
    QVERIFY(login.focused);
    // Its picture, once drawn.
    const QRect loginShot = login.frame().adjusted(-12, -12, 12, 12);
    QVERIFY(!settledPicture(loginShot).isEmpty());
    screenshot(QStringLiteral("login-wayland") + (tray ? QString() : QStringLiteral("-no-tray")), loginShot);

    // A second start brings the running window forward through xdg-activation: the window first
    // leaves the screen (another workspace), and this compositor is told to follow activations.
    QVERIFY(swaymsg(QStringLiteral("focus_on_window_activation focus")));
    QVERIFY(swaymsg(QStringLiteral("workspace 2")));
    QTRY_VERIFY_WITH_TIMEOUT(!findView(loginTitle).focused, 5000);
    {
        QProcess second;
        QVERIFY(startApp(second));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAll().contains("already running"), "the second start did not hand over");
    }
    QTRY_VERIFY_WITH_TIMEOUT(findView(loginTitle).focused, 10000);

    // Keystrokes from the compositor's virtual keyboard, in one go: each new virtual keyboard loses
    // its first key while its keymap settles, hence the shift first. Return in the password field
    // logs in.
    QElapsedTimer road;
    road.start();
    QVERIFY(wtype({QStringLiteral("-M"), QStringLiteral("shift"), QStringLiteral("-m"), QStringLiteral("shift"),
                   QStringLiteral("-s"), QStringLiteral("200"), QStringLiteral("-d"), QStringLiteral("20"),
                   QStringLiteral("qmrelay"), QStringLiteral("-k"), QStringLiteral("Tab"),
                   QStringLiteral("qm-relay-pass"), QStringLiteral("-k"), QStringLiteral("Return")}));

    // The browser reaches the start page through the tunnel.
    QTRY_VERIFY2_WITH_TIMEOUT(startPageSeen(), qPrintable(logText().right(3000)), 90000);
    figure("login to start page", road.elapsed());
    QVERIFY(!logText().contains(QStringLiteral("qm-relay-pass")));
    if (m_chromium) {
        const qint64 browser = childRunning(app.processId(), "chromium");
        QVERIFY2(browser > 0, "the browser is not the program's child");
        // Chromium's window is a Wayland one (the session has no X server at all).
        QTRY_VERIFY_WITH_TIMEOUT(appMapped(QStringLiteral("chromium")), 20000);
    }
    // The login window has gone; the tray item or the status window stands for the program.
    QTRY_VERIFY_WITH_TIMEOUT(!findView(loginTitle).found, 10000);
    QVERIFY(swaymsg(QStringLiteral("workspace 1")));
    // The speed reports so far (the login's); the manual check below adds one.
    const qsizetype reportsBefore = m_service.requests(QStringLiteral("/server")).size();

    if (tray) {
        QString service;
        QString menuPath;
        QTRY_VERIFY_WITH_TIMEOUT(!trayMenuLayout(&service, &menuPath).isEmpty(), 20000);
        QVERIFY(!findView(QRegularExpression(QStringLiteral("^Quillmere$"))).found);
        // The item in the bar.
        QTRY_VERIFY_WITH_TIMEOUT(trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 10000);
        screenshot(QStringLiteral("tray-item-wayland"), QRect(area.right() - 320, 0, 320, area.top() + 120));
        // Its menu as the host draws it, opened with a right click on the item (the only one in
        // the tray, at the bar's right end) and closed with a click away from it.
        const QRect menuShot(area.right() - 320, 0, 320, area.top() + 200);
        // Where the menu drops below the bar, away from the pointer's own image.
        const QRect menuProbe(area.right() - 150, area.top() + 20, 110, 40);
        const QByteArray closedMenu = settledPicture(menuShot);
        const QByteArray closedProbe = settledPicture(menuProbe);
        QVERIFY(!closedMenu.isEmpty() && !closedProbe.isEmpty());
        PointerClick pointer;
        QVERIFY(pointer.click(QPoint(area.right() - 19, area.top() / 2), QStringLiteral("right"),
                              QPoint(area.center().x() - 200, area.bottom() - 100)));
        QTRY_VERIFY_WITH_TIMEOUT(settledPicture(menuProbe) != closedProbe, 10000);
        screenshot(QStringLiteral("tray-menu-wayland"), menuShot);
        QVERIFY(pointer.finish());
        QTRY_VERIFY_WITH_TIMEOUT(settledPicture(menuShot) == closedMenu, 10000);
        // The menu itself is driven as the host drives it, over the bus.
        // The manual speed check: the entry goes off while it runs (and comes back, below).
        QVERIFY(trayMenuItemEnabled(QStringLiteral("接続スピードの測定")));
        QVERIFY(clickTrayMenuItem(QStringLiteral("接続スピードの測定")));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("checking network speed ...")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 10000);
        // While it runs, the log upload: its question and its answer are windows of their own,
        // answered by keyboard.
        QVERIFY(clickTrayMenuItem(QStringLiteral("問題解析用の情報を送付...")));
    } else {
        const QRegularExpression statusTitle(QStringLiteral("^Quillmere$"));
        QTRY_VERIFY_WITH_TIMEOUT(findView(statusTitle).found, 20000);
        const View status = findView(statusTitle);
        QCOMPARE(status.type, QStringLiteral("floating_con"));
        QVERIFY(qAbs(status.rect.center().x() - area.center().x()) <= 2);
        QVERIFY(swaymsg(QStringLiteral("[app_id=\"%1\" title=\"^Quillmere$\"] focus").arg(kAppId)));
        QTRY_VERIFY_WITH_TIMEOUT(findView(statusTitle).focused, 5000);
        const QRect statusShot = status.frame().adjusted(-12, -12, 12, 12);
        screenshot(QStringLiteral("status-window-wayland"), statusShot);

        // The menu by keyboard alone: Space on the window's one control opens it, and the keys that
        // follow go to the open menu. From the top, the first line (display only) is passed over,
        // so the second Down stands on the speed check. The menu closes when the virtual keyboard
        // that opened it goes away, so each use of the menu is one run of wtype, and the picture
        // of the open menu is taken while that keyboard waits.
        if (m_chromium) {
            // Only the program's own windows in the picture (the browser's page may be moving).
            QVERIFY(swaymsg(QStringLiteral("[app_id=\"chromium\"] move container to workspace 3")));
        }
        const QRect menuShot = statusShot.adjusted(0, 0, 130, 110);
        const QByteArray closed = settledPicture(menuShot);
        QVERIFY(!closed.isEmpty());
        QVERIFY(pictureOfOpenMenu(QStringLiteral("status-menu-wayland") + scaleSuffix(), menuShot, closed));
        QTRY_VERIFY_WITH_TIMEOUT(sameView(settledPicture(menuShot), closed), 10000);
        if (scaleSuffix().isEmpty()) {
            // The same window on a HiDPI output, switched while it is open, as when it moves to
            // another screen: drawn again at twice the pixels. The output is half as wide in
            // logical units then, so the window is put back in its middle.
            const QString centre =
                QStringLiteral("[app_id=\"%1\" title=\"^Quillmere$\"] move position center").arg(kAppId);
            QVERIFY(swaymsg(QStringLiteral("output * scale 2")));
            QVERIFY(swaymsg(centre));
            QRect hiDpi;
            QTRY_VERIFY2_WITH_TIMEOUT(outputRect().contains(hiDpi = findView(statusTitle).frame()),
                                      qPrintable(QStringLiteral("window %1,%2 %3x%4, output %5 wide")
                                                     .arg(hiDpi.x())
                                                     .arg(hiDpi.y())
                                                     .arg(hiDpi.width())
                                                     .arg(hiDpi.height())
                                                     .arg(outputRect().width())),
                                      10000);
            hiDpi.adjust(-12, -12, 12, 12);
            QVERIFY(!settledPicture(hiDpi).isEmpty());
            screenshot(QStringLiteral("status-window-wayland-scale2"), hiDpi);
            const QRect hiDpiMenu = hiDpi.adjusted(0, 0, 130, 110);
            const QByteArray hiDpiClosed = settledPicture(hiDpiMenu);
            QVERIFY(pictureOfOpenMenu(QStringLiteral("status-menu-wayland-scale2"), hiDpiMenu, hiDpiClosed));
            QTRY_VERIFY_WITH_TIMEOUT(sameView(settledPicture(hiDpiMenu), hiDpiClosed), 10000);
            QVERIFY(swaymsg(QStringLiteral("output * scale 1")));
            QVERIFY(swaymsg(centre));
        }
        // The first line (display only) can be stood on, so that a screen reader reads it: the third
        // Down stands on the speed check.
        QVERIFY(keys({QStringLiteral("space"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                      QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("checking network speed ...")), 10000);
        // While it runs, the log upload: from the bottom, the first Up stands on quit, the second
        // on the upload (the speed check's entry, off meanwhile, is not in the way).
        QVERIFY(keys({QStringLiteral("space"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")}));
    }
    // The question, answered with its default button (send), then the answer.
    const QRegularExpression confirmTitle(QStringLiteral("^問題調査用の情報を送付$"));
    QTRY_VERIFY_WITH_TIMEOUT(findView(confirmTitle).focused, 20000);
    QVERIFY(keys({QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.requests(QStringLiteral("/upload")).isEmpty(), 30000);
    QVERIFY(m_service.requests(QStringLiteral("/upload"))
                .first()
                .value(QStringLiteral("body"))
                .toString()
                .startsWith(QStringLiteral("qmid=qmrelay&log=")));
    const QRegularExpression doneTitle(QStringLiteral("^送付完了$"));
    QTRY_VERIFY_WITH_TIMEOUT(findView(doneTitle).focused, 20000);
    QVERIFY(keys({QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!findView(doneTitle).found, 10000);
    // The speed check ends: its speeds reported, and in the tray its entry back on.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requests(QStringLiteral("/server")).size() > reportsBefore, 90000);
    if (tray) {
        QTRY_VERIFY_WITH_TIMEOUT(trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 30000);
    }

    // A dropped tunnel: from the kill to a working forward again, through the same port.
    const qint64 tunnel = childRunning(app.processId(), "plink");
    if (tunnel > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(forwardWorks(), 20000);
        QElapsedTimer drop;
        drop.start();
        ::kill(pid_t(tunnel), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(childRunning(app.processId(), "plink") != tunnel, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(forwardWorks(), 60000);
        figure("tunnel dropped to working forward", drop.elapsed());
    }

    // The program ends with its browser.
    if (m_chromium) {
        const qint64 browser = childRunning(app.processId(), "chromium");
        QVERIFY(browser > 0);
        ::kill(pid_t(browser), SIGTERM);
        stopApp.dismiss();
        QVERIFY2(app.waitForFinished(30000), qPrintable(logText().right(2000)));
        QCOMPARE(app.exitCode(), 0);
        return;
    }
    stopApp.dismiss();
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
}

QM_TEST_MAIN(TestWaylandRoad, QCoreApplication)
#include "tst_wayland_road.moc"
