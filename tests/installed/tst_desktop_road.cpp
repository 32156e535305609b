// The installed program on the road in the desktops most people run, each headless and private:
// GNOME Shell (tests/support/on-gnome, with or without the AppIndicator extension) and KDE's KWin
// (tests/support/on-kwin, no tray). Each desktop is read and driven through its own interfaces: the
// shell's Eval and Screenshot calls, KWin's scripting and screenshot calls and its fake input.
// Login window placed and sized as a dialog, a second start bringing it forward through
// xdg-activation, the login, the status window or the tray item, their menu with the speed check
// and the log upload, the desktop's own notification daemon, a dropped tunnel, the end with the
// browser. Screenshots go to QM_SCREENSHOT_DIR.
#include "InstalledRoad.h"
#include "support/RequiredSkip.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <memory>

using namespace qm::test;

namespace {
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="DESK-3"/><regions>)"
                              R"(<region id="1" name="すべて"/><region id="2" name="香港"/></regions><servers>)"
                              R"(<server host="127.0.0.2" port="2022" display="香港サーバー01" regions="1,2"/>)"
                              R"(<server host="127.0.0.3" port="2022" display="香港サーバー02" regions="1,2"/>)"
                              R"(</servers></user>)";
const QString kAppId = QStringLiteral("jp.quillmere.Quillmere");

struct Window {
    bool found = false;
    QString title;
    QRect frame;
    bool focused = false;
    bool resizable = true;
};

// Typed text, or one key by its keysym name ("Tab", "Return", "space", "Down").
struct Key {
    QString text;
    QString name;
};
Key key(const char* name)
{
    return {QString(), QLatin1String(name)};
}
Key text(const QString& t)
{
    return {t, QString()};
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What the road asks of a desktop.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual QList<Window> windows() const = 0;
    // Where the desktop places windows: the monitor less its panels.
    virtual QRect workArea() const = 0;
    virtual bool keys(const QList<Key>& keys) const = 0;
    // A PNG of rect, or empty.
    virtual QByteArray picture(const QRect& rect) const = 0;
    // Another workspace in front, the program's windows off the screen.
    virtual bool leaveWorkspace() const = 0;
    virtual bool backToFirstWorkspace() const = 0;
    // A token as the desktop's launcher hands it to a program it starts.
    virtual QString activationToken() const = 0;
    // Whether the desktop lets the token bring the window over to the current workspace.
    virtual bool followsActivation() const { return true; }
    // Summary and body of each notification the desktop's own daemon holds.
    virtual QStringList notifications() const { return {}; }
    // Opens (or closes) the tray item's menu as the desktop draws it; the menu's area.
    virtual QRect showTrayMenu(bool /*open*/) const { return {}; }
    virtual QRect trayArea() const { return {}; }

    Window find(const QRegularExpression& title) const
    {
        for (const Window& w : windows()) {
            if (title.match(w.title).hasMatch()) {
                return w;
            }
        }
        return {};
    }

    // The picture once two captures in a row agree: what the desktop shows after the window drew.
    QByteArray settledPicture(const QRect& rect) const
    {
        QByteArray last = picture(rect);
        for (int i = 0; i < 50 && !last.isEmpty(); ++i) {
            const QByteArray next = picture(rect);
            if (next == last) {
                return next;
            }
            last = next;
        }
        return {};
    }

    void screenshot(const QString& name, const QRect& rect) const
    {
        const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
        const QByteArray png = settledPicture(rect);
        if (dir.isEmpty() || png.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        QFile out(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
            qWarning("could not write %s", qPrintable(out.fileName()));
        }
    }
};

// A private GNOME Shell, through its Eval call (our test extension allows it there) and its
// Screenshot call; keys from a virtual keyboard of the shell's own seat.
class GnomeShell : public Desktop {
public:
    explicit GnomeShell(QString scratch)
        : m_scratch(std::move(scratch))
    {
    }

    // The script's value as JSON text (the shell hands it back stringified), or empty.
    QByteArray eval(const QString& script) const
    {
        const Run r = runAsSessionUser(
            {QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("--json=short"), QStringLiteral("call"),
             QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.gnome.Shell"),
             QStringLiteral("Eval"), QStringLiteral("s"), script});
        const QJsonArray data = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("data")).toArray();
        if (!r.ok || !data.at(0).toBool()) {
            qWarning("the shell did not run: %s (%s)", qPrintable(script.left(200)), r.out.constData());
            return {};
        }
        return data.at(1).toString().toUtf8();
    }

    QList<Window> windows() const override
    {
        const QByteArray json =
            eval(QStringLiteral(
                     "JSON.stringify(global.display.list_all_windows()"
                     ".filter(w => w.get_wm_class() === '%1' && w.get_workspace() === "
                     "global.workspace_manager.get_active_workspace())"
                     ".map(w => { const r = w.get_frame_rect(); return {title: w.get_title(), x: r.x, y: r.y, "
                     "width: r.width, height: r.height, focused: w.has_focus(), resizable: w.allows_resize()}; }))")
                     .arg(kAppId));
        QList<Window> out;
        for (const QJsonValue v : QJsonDocument::fromJson(jsonText(json)).array()) {
            const QJsonObject o = v.toObject();
            out.append({true, o.value(QStringLiteral("title")).toString(),
                        QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                              o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt()),
                        o.value(QStringLiteral("focused")).toBool(), o.value(QStringLiteral("resizable")).toBool()});
        }
        return out;
    }

    QRect workArea() const override
    {
        const QJsonObject o =
            QJsonDocument::fromJson(
                jsonText(eval(QStringLiteral("const a = Main.layoutManager.getWorkAreaForMonitor(0); "
                                             "JSON.stringify({x: a.x, y: a.y, width: a.width, height: a.height})"))))
                .object();
        return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                     o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
    }

    bool keys(const QList<Key>& keys) const override
    {
        QJsonArray list;
        for (const Key& k : keys) {
            list.append(k.name.isEmpty() ? QJsonValue(k.text) : QJsonValue(QJsonObject{{QStringLiteral("k"), k.name}}));
        }
        const QString script =
            QStringLiteral(
                "const {Clutter, GLib} = imports.gi; "
                "if (!global._qmKeys) global._qmKeys = Clutter.get_default_backend().get_default_seat()"
                ".create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); "
                "const tap = sym => { for (const s of [Clutter.KeyState.PRESSED, Clutter.KeyState.RELEASED]) "
                "global._qmKeys.notify_keyval(GLib.get_monotonic_time(), sym, s); }; "
                "for (const e of %1) { if (typeof e === 'string') { for (const c of e) "
                "tap(Clutter.unicode_to_keysym(c.codePointAt(0))); } else tap(Clutter['KEY_' + e.k]); } 'typed'")
                .arg(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        return eval(script) == "\"typed\"";
    }

    QByteArray picture(const QRect& rect) const override
    {
        // The shell writes the file as the session's user, into a directory of that user's.
        const QString file = m_scratch + QStringLiteral("/shot.png");
        QFile::remove(file);
        const Run r = runAsSessionUser(
            {QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("call"),
             QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell/Screenshot"),
             QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("ScreenshotArea"), QStringLiteral("iiiibs"),
             QString::number(rect.x()), QString::number(rect.y()), QString::number(rect.width()),
             QString::number(rect.height()), QStringLiteral("false"), file});
        return r.ok ? readTestFile(file) : QByteArray();
    }

    bool leaveWorkspace() const override
    {
        return eval(QStringLiteral("const m = global.workspace_manager; const t = global.get_current_time(); "
                                   "if (m.get_n_workspaces() < 2) m.append_new_workspace(false, t); "
                                   "m.get_workspace_by_index(1).activate(t); m.get_active_workspace_index()")) == "1";
    }

    bool backToFirstWorkspace() const override
    {
        return eval(QStringLiteral("const m = global.workspace_manager; "
                                   "m.get_workspace_by_index(0).activate(global.get_current_time()); "
                                   "m.get_active_workspace_index()")) == "0";
    }

    // Mutter 43 takes the token the program hands on (the program sends xdg_activation_v1.activate
    // with it) without moving or focusing the window: the user finds it on its own workspace.
    bool followsActivation() const override { return false; }

    QString activationToken() const override
    {
        // The shell's own launch context, as when the user starts the program from the overview.
        return QString::fromUtf8(jsonText(
            eval(QStringLiteral("const {Gio} = imports.gi; const info = Gio.AppInfo.create_from_commandline("
                                "'quillmere', 'Quillmere', Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION); "
                                "global.create_app_launch_context(0, -1).get_startup_notify_id(info, [])"))));
    }

    QStringList notifications() const override
    {
        const QByteArray json =
            eval(QStringLiteral("JSON.stringify(Main.messageTray.getSources().flatMap(s => s.notifications.map(n => "
                                "n.title + '\\n' + n.bannerBodyText)))"));
        return QJsonDocument::fromJson(jsonText(json)).toVariant().toStringList();
    }

    QRect showTrayMenu(bool open) const override
    {
        // The extension's button in the top bar, and its menu as the shell draws it.
        const QString button = QStringLiteral(
            "const e = Object.entries(Main.panel.statusArea).find(([k]) => k.startsWith('appindicator-')); "
            "if (!e) throw new Error('no tray item'); const b = e[1]; ");
        eval(button + (open ? QStringLiteral("b.menu.open(); 0") : QStringLiteral("b.menu.close(); 0")));
        // Its place once laid out.
        QTest::qWait(700);
        const QJsonObject o =
            QJsonDocument::fromJson(
                jsonText(
                    eval(button + QStringLiteral("const a = b.menu.actor; const [x, y] = a.get_transformed_position(); "
                                                 "const [w, h] = a.get_transformed_size(); "
                                                 "JSON.stringify({x: Math.round(x), y: Math.round(y), "
                                                 "width: Math.round(w), height: Math.round(h)})"))))
                .object();
        return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                     o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
    }

    QRect trayArea() const override
    {
        const QJsonObject o = QJsonDocument::fromJson(
                                  jsonText(eval(QStringLiteral("const [x, y] = Main.panel.get_transformed_position(); "
                                                               "const [w, h] = Main.panel.get_transformed_size(); "
                                                               "JSON.stringify({x: Math.round(x), y: Math.round(y), "
                                                               "width: Math.round(w), height: Math.round(h)})"))))
                                  .object();
        const QRect panel(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                          o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
        // The right end of the top bar, where the item sits beside the system menu.
        return QRect(panel.right() - 320, panel.top(), 320, panel.height());
    }

private:
    // Eval hands the value back as JSON text of a JSON text.
    static QByteArray jsonText(const QByteArray& evalResult)
    {
        return QJsonDocument::fromJson("[" + evalResult + "]").array().at(0).toString().toUtf8();
    }

    QString m_scratch;
};

// A private KWin: windows and the work area from a KWin script (its output in KWin's log), pictures
// from its ScreenShot2 call, keys from the fake input protocol (tests/support/wl-keys).
class KWinSession : public Desktop {
public:
    explicit KWinSession(QString scratch)
        : m_scratch(std::move(scratch))
    {
    }

    // Runs a KWin script whose print()s carry JSON; the last one printed.
    QByteArray script(const QString& body) const
    {
        const QString marker = QStringLiteral("qm-%1").arg(++m_scripts);
        const QString file = m_scratch + QLatin1Char('/') + marker + QStringLiteral(".js");
        {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly)) {
                return {};
            }
            f.write(
                QStringLiteral("print('%1 ' + JSON.stringify((function () { %2 })()));\n").arg(marker, body).toUtf8());
        }
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::WriteOwner);
        const auto call = [](const QStringList& args) {
            return runAsSessionUser(QStringList{QStringLiteral("busctl"), QStringLiteral("--user"),
                                                QStringLiteral("--json=short"), QStringLiteral("call"),
                                                QStringLiteral("org.kde.KWin")} +
                                    args);
        };
        const Run loaded = call({QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                                 QStringLiteral("loadScript"), QStringLiteral("ss"), file, marker});
        if (QJsonDocument::fromJson(loaded.out).object().value(QStringLiteral("data")).toArray().at(0).toInt(-1) < 0) {
            return {};
        }
        // Starts the scripts loaded and not yet running: this one.
        call({QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start")});
        const QByteArray tag = marker.toUtf8() + ' ';
        QByteArray value;
        for (int i = 0; i < 50 && value.isEmpty(); ++i) {
            for (const QByteArray& line : readTestFile(qEnvironmentVariable("QM_KWIN_LOG")).split('\n')) {
                const int at = line.indexOf(tag);
                if (at >= 0) {
                    value = line.mid(at + tag.size());
                }
            }
            if (value.isEmpty()) {
                QTest::qWait(100);
            }
        }
        call({QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("unloadScript"),
              QStringLiteral("s"), marker});
        return value;
    }

    QList<Window> windows() const override
    {
        const QByteArray json =
            script(QStringLiteral(
                       "return workspace.clientList().filter(c => [c.resourceClass, c.resourceName, c.desktopFileName]"
                       ".includes('%1') && c.isOnCurrentDesktop)"
                       ".map(c => ({title: c.caption, x: c.frameGeometry.x, y: c.frameGeometry.y, "
                       "width: c.frameGeometry.width, height: c.frameGeometry.height, focused: c.active, "
                       "resizable: c.resizeable}));")
                       .arg(kAppId));
        QList<Window> out;
        for (const QJsonValue v : QJsonDocument::fromJson(json).array()) {
            const QJsonObject o = v.toObject();
            out.append({true, o.value(QStringLiteral("title")).toString(),
                        QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                              o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt()),
                        o.value(QStringLiteral("focused")).toBool(), o.value(QStringLiteral("resizable")).toBool()});
        }
        return out;
    }

    QRect workArea() const override
    {
        const QJsonObject o =
            QJsonDocument::fromJson(
                script(QStringLiteral("const a = workspace.clientArea(KWin.PlacementArea, workspace.activeScreen, "
                                      "workspace.currentDesktop); "
                                      "return {x: a.x, y: a.y, width: a.width, height: a.height};")))
                .object();
        return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                     o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
    }

    bool keys(const QList<Key>& keys) const override
    {
        QStringList args;
        for (const Key& k : keys) {
            if (k.name.isEmpty()) {
                args << QStringLiteral("text:") + k.text;
            } else {
                args << QStringLiteral("key:") + k.name;
            }
        }
        return runAsSessionUser(QStringList{QStringLiteral(QM_SOURCE_DIR "/tests/support/wl-keys")} + args).ok;
    }

    QByteArray picture(const QRect& rect) const override
    {
        // KWin hands raw pixels over a pipe; made a PNG here, as the other desktops give.
        const QString file = m_scratch + QStringLiteral("/shot.raw");
        QFile::remove(file);
        const Run r = runAsSessionUser({QStringLiteral(QM_SOURCE_DIR "/tests/support/kwin-screenshot"),
                                        QString::number(rect.x()), QString::number(rect.y()),
                                        QString::number(rect.width()), QString::number(rect.height()), file});
        const QList<QByteArray> meta = r.out.trimmed().split(' ');
        if (!r.ok || meta.size() != 4) {
            return {};
        }
        const QByteArray raw = readTestFile(file);
        const int width = meta.at(0).toInt();
        const int height = meta.at(1).toInt();
        const int stride = meta.at(2).toInt();
        const auto format = QImage::Format(meta.at(3).toInt());
        if (width <= 0 || height <= 0 || raw.size() < qsizetype(stride) * height) {
            return {};
        }
        const QImage image =
            QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, stride, format).copy();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        return image.save(&buffer, "PNG") ? png : QByteArray();
    }

    bool leaveWorkspace() const override
    {
        return script(QStringLiteral("if (workspace.desktops < 2) workspace.desktops = 2; "
                                     "workspace.currentDesktop = 2; return workspace.currentDesktop;")) == "2";
    }

    bool backToFirstWorkspace() const override
    {
        return script(QStringLiteral("workspace.currentDesktop = 1; return workspace.currentDesktop;")) == "1";
    }

    QString activationToken() const override
    {
        // KWin hands tokens to its own launcher only; the program is started as from a terminal.
        return {};
    }

private:
    QString m_scratch;
    mutable int m_scripts = 0;
};
} // namespace

class TestDesktopRoad : public InstalledRoad {
    Q_OBJECT
public:
    TestDesktopRoad()
        : InstalledRoad(kDirectory)
    {
    }

private:
    std::unique_ptr<Desktop> m_desktop;
    QString m_name;

    // The placement asked of a dialog: whole on the work area, at its own fixed size.
    void checkDialogPlacement(const Window& w) const
    {
        const QRect area = m_desktop->workArea();
        QVERIFY2(area.isValid() && area.contains(w.frame),
                 qPrintable(QStringLiteral("window %1 in area %2").arg(rectText(w.frame), rectText(area))));
        QVERIFY2(!w.resizable, qPrintable(w.title));
    }

private Q_SLOTS:
    void initTestCase();
    void road();
};

void TestDesktopRoad::initTestCase()
{
    m_exe = qEnvironmentVariable("QM_INSTALLED_EXE");
    if (m_exe.isEmpty()) {
        QM_SKIP_UNLESS_REQUIRED("QM_INSTALLED_EXE is not set: scripts/test sets it after installing the package");
    }
    if (!qEnvironmentVariableIsEmpty("QM_NO_WAYLAND")) {
        QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_WAYLAND")));
    }
    m_name = qEnvironmentVariable("QM_DESKTOP");
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || m_name.isEmpty()) {
        QM_SKIP_UNLESS_REQUIRED("no desktop session: run under tests/support/on-gnome or on-kwin");
    }
    for (const char* tool : {"busctl", "curl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            QM_SKIP_UNLESS_REQUIRED(
                qPrintable(QStringLiteral("%1 is not installed (scripts/setup)").arg(QLatin1String(tool))));
        }
    }
    // Scratch room the desktop writes its pictures and reads its scripts from, the session user's.
    const QString scratch = path(QStringLiteral("desktop"));
    QVERIFY(QDir().mkpath(scratch));
    if (m_name == QLatin1String("gnome")) {
        m_desktop = std::make_unique<GnomeShell>(scratch);
    } else if (m_name == QLatin1String("kwin")) {
        m_desktop = std::make_unique<KWinSession>(scratch);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown desktop %1").arg(m_name)));
    }
    prepare();
}

void TestDesktopRoad::road()
{
    const bool tray = qEnvironmentVariable("QM_TRAY_HOST") != QLatin1String("none");
    const QString form = m_name + (tray ? QStringLiteral("-tray") : QString());
    QProcess app;
    QVERIFY(startApp(app));
    auto stopApp = qScopeGuard([&app] {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(15000)) {
            app.kill();
            app.waitForFinished();
        }
    });

    // The login window: placed and sized as a dialog, in front.
    const QRegularExpression loginTitle(QStringLiteral("^Quillmere v"));
    QTRY_VERIFY2_WITH_TIMEOUT(m_desktop->find(loginTitle).found, app.readAll().constData(), 30000);
    QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(QStringLiteral("Server info can be loaded from https://localhost:")),
                              qPrintable(logText() + QString::fromUtf8(app.readAll())), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(loginTitle).focused, 10000);
    const Window login = m_desktop->find(loginTitle);
    checkDialogPlacement(login);
    if (QTest::currentTestFailed()) {
        return;
    }
    m_desktop->screenshot(QStringLiteral("login-") + form, login.frame.adjusted(-12, -12, 12, 12));

    // A second start brings the running window forward: the window first leaves the screen
    // (another workspace).
    QVERIFY(m_desktop->leaveWorkspace());
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->find(loginTitle).found, 5000);
    {
        QProcess second;
        QVERIFY(startApp(second, m_desktop->activationToken()));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAll().contains("already running"), "the second start did not hand over");
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        logText().contains(QStringLiteral("A second launch asked for this one: 1 window(s) brought forward.")), 10000);
    if (m_desktop->followsActivation()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(loginTitle).focused, 10000);
    } else {
        QTest::qWait(2000);
        QVERIFY(!m_desktop->find(loginTitle).found);
        QVERIFY(m_desktop->backToFirstWorkspace());
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(loginTitle).focused, 10000);
    }

    // Return in the password field logs in.
    QElapsedTimer road;
    road.start();
    QVERIFY(m_desktop->keys(
        {text(QStringLiteral("qmrelay")), key("Tab"), text(QStringLiteral("qm-relay-pass")), key("Return")}));
    QTRY_VERIFY2_WITH_TIMEOUT(startPageSeen(), qPrintable(logText().right(3000)), 90000);
    figure("login to start page", road.elapsed());
    QVERIFY(!logText().contains(QStringLiteral("qm-relay-pass")));
    // The login window has gone; the tray item or the status window stands for the program.
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->find(loginTitle).found, 10000);
    if (m_chromium) {
        QVERIFY2(childRunning(app.processId(), "chromium") > 0, "the browser is not the program's child");
    }

    // The desktop's own notification daemon shows the connection.
    if (m_name == QLatin1String("gnome")) {
        const Run server = runAsSessionUser(
            {QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("call"),
             QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
             QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation")});
        QVERIFY2(server.out.contains("\"gnome-shell\""), server.out.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(m_desktop->notifications().contains(
                                      QStringLiteral("接続しました\n中継サーバー「香港サーバー01」に接続しました。")) ||
                                      m_desktop->notifications().contains(QStringLiteral(
                                          "接続しました\n中継サーバー「香港サーバー02」に接続しました。")),
                                  qPrintable(m_desktop->notifications().join(QStringLiteral(" | "))), 20000);
    }
    const qsizetype reportsBefore = m_service.requests(QStringLiteral("/server")).size();

    if (tray) {
        QString service;
        QString menuPath;
        QTRY_VERIFY_WITH_TIMEOUT(!trayMenuLayout(&service, &menuPath).isEmpty(), 20000);
        QVERIFY(!m_desktop->find(QRegularExpression(QStringLiteral("^Quillmere$"))).found);
        QTRY_VERIFY_WITH_TIMEOUT(trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 10000);
        const QRect bar = m_desktop->trayArea();
        m_desktop->screenshot(QStringLiteral("tray-item-") + form, bar);
        // Its menu as the desktop draws it.
        const QRect menu = m_desktop->showTrayMenu(true);
        QVERIFY2(menu.width() > 50 && menu.height() > 50, qPrintable(rectText(menu)));
        m_desktop->screenshot(QStringLiteral("tray-menu-") + form, bar.united(menu).adjusted(-8, 0, 8, 8));
        m_desktop->showTrayMenu(false);
        // The menu itself is driven as the host drives it, over the bus.
        QVERIFY(clickTrayMenuItem(QStringLiteral("接続スピードの測定")));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("checking network speed ...")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 10000);
        QVERIFY(clickTrayMenuItem(QStringLiteral("問題解析用の情報を送付...")));
    } else {
        // Without a tray host, the status window: a dialog too.
        const QRegularExpression statusTitle(QStringLiteral("^Quillmere$"));
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(statusTitle).found, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(statusTitle).focused, 10000);
        const Window status = m_desktop->find(statusTitle);
        checkDialogPlacement(status);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QRect statusShot = status.frame.adjusted(-12, -12, 12, 12);
        m_desktop->screenshot(QStringLiteral("status-window-") + form, statusShot);
        // Its menu by keyboard alone: Space on the window's one control opens it.
        const QRect menuShot = statusShot.adjusted(0, 0, 130, 110);
        const QByteArray closed = m_desktop->settledPicture(menuShot);
        QVERIFY(!closed.isEmpty());
        QVERIFY(m_desktop->keys({key("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(!sameView(m_desktop->settledPicture(menuShot), closed), 10000);
        m_desktop->screenshot(QStringLiteral("status-menu-") + form, menuShot);
        // The first line (display only) can be stood on, so that a screen reader reads it: the third
        // Down stands on the speed check.
        QVERIFY(m_desktop->keys({key("Down"), key("Down"), key("Down"), key("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("checking network speed ...")), 10000);
        // While it runs, the log upload: from the bottom, the first Up stands on quit, the second
        // on the upload (the speed check's entry, off meanwhile, is not in the way).
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(statusTitle).focused, 10000);
        QVERIFY(m_desktop->keys({key("space"), key("Up"), key("Up"), key("Return")}));
    }
    // The question, answered with its default button (send), then the answer.
    const QRegularExpression confirmTitle(QStringLiteral("^問題調査用の情報を送付$"));
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(confirmTitle).focused, 20000);
    const Window confirm = m_desktop->find(confirmTitle);
    m_desktop->screenshot(QStringLiteral("log-upload-question-") + form, confirm.frame.adjusted(-12, -12, 12, 12));
    QVERIFY(m_desktop->keys({key("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.requests(QStringLiteral("/upload")).isEmpty(), 30000);
    QVERIFY(m_service.requests(QStringLiteral("/upload"))
                .first()
                .value(QStringLiteral("body"))
                .toString()
                .startsWith(QStringLiteral("qmid=qmrelay&log=")));
    const QRegularExpression doneTitle(QStringLiteral("^送付完了$"));
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->find(doneTitle).focused, 20000);
    QVERIFY(m_desktop->keys({key("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->find(doneTitle).found, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requests(QStringLiteral("/server")).size() > reportsBefore, 90000);
    if (tray) {
        QTRY_VERIFY_WITH_TIMEOUT(trayMenuItemEnabled(QStringLiteral("接続スピードの測定")), 30000);
    }

    // A dropped tunnel: from the kill to a working forward again, through the same port.
    const qint64 tunnel = childRunning(app.processId(), "plink");
    QVERIFY(tunnel > 0);
    QTRY_VERIFY_WITH_TIMEOUT(forwardWorks(), 20000);
    QElapsedTimer drop;
    drop.start();
    ::kill(pid_t(tunnel), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(childRunning(app.processId(), "plink") != tunnel, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(forwardWorks(), 60000);
    figure("tunnel dropped to working forward", drop.elapsed());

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

QM_TEST_MAIN(TestDesktopRoad, QCoreApplication)
#include "tst_desktop_road.moc"
