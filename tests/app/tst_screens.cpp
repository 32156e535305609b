/*
 * Draws the app's screens in chosen states, saves each as a PNG and checks the texts and states
 * each picture must show. Pictures go to QM_SCREENSHOT_DIR, or a "shots" directory under the temp
 * directory; save grabs a widget alone while saveScreen grabs a screen area with whatever overlaps
 * it. Modal boxes block in their own event loop, so a QTimer polls activeModalWidget, waits until
 * the box is exposed, captures it and answers it. Slots that need X11 or Wayland without a tray
 * skip otherwise; on sway the window is found in the compositor's tree and captured with grim, and
 * on X11 a close request is sent as a window manager would send it.
 */
#include "app/LoginWindow.h"
#include "app/MeasurementView.h"
#include "platform/AlertDetails.h"
#include "platform/DesktopNotifier.h"
#include "session/RouteFigures.h"
#include "statusbar/StatusItem.h"
#include "statusbar/StatusWindow.h"
#include "support/PrivateBus.h"
#include "support/RequiredSkip.h"
#include "support/StandInNotifications.h"
#include "support/TestMain.h"
#include "ui/AlertPresenter.h"
#include "ui/UiTexts.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace qm;

namespace {
QString shotPath(const QString& name)
{
    // Both the variable and the default are read on every call; mkpath succeeds when the directory
    // already exists.
    const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR", QDir::temp().filePath(QStringLiteral("shots")));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

bool save(QWidget* widget, const QString& name)
{
    const QString path = shotPath(name);
    // grab renders the widget itself, so overlapping windows never appear; the path is logged even
    // when saving fails, and the result reports it.
    const bool ok = widget->grab().save(path);
    qInfo("screenshot: %s", qPrintable(path));
    return ok;
}

// What the display shows in `area`, other windows included.
bool saveScreen(const QRect& area, const QString& name)
{
    const QString path = shotPath(name);
    // Window id 0 grabs from the screen rather than from one window, so the area's screen
    // coordinates decide what is captured.
    const bool ok =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    qInfo("screenshot: %s", qPrintable(path));
    return ok;
}

// Where sway shows the window titled `title`, title bar included; invalid when it does not.
QRect swayFrame(const QString& title)
{
    QProcess tree;
    // The tree comes as raw JSON; if swaymsg has not finished within 5 s an invalid rect is
    // returned and the caller's QTRY loop asks again.
    tree.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!tree.waitForFinished(5000)) {
        return {};
    }
    QList<QJsonObject> nodes{QJsonDocument::fromJson(tree.readAllStandardOutput()).object()};
    // A breadth-first walk: each node's tiled and floating children join the end of the queue.
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeFirst();
        // Only a node that carries app_id counts, so a container with the same name is passed
        // over.
        if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("app_id"))) {
            const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
            const int deco = node.value(QStringLiteral("deco_rect")).toObject().value(QStringLiteral("height")).toInt();
            // The rect is grown upward by the title bar's height: a rect at y 100, height 300 with
            // a deco height of 24 gives y 76, height 324.
            return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt() - deco,
                         r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt() + deco);
        }
        for (const char* key : {"nodes", "floating_nodes"}) {
            for (const QJsonValue child : node.value(QLatin1String(key)).toArray()) {
                nodes << child.toObject();
            }
        }
    }
    return {};
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // only_if_exists is 0, so the atom is created when absent; the reply is freed with free, and a
    // null reply yields XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The close request a window manager sends when the user clicks the close button.
bool sendCloseRequest(QWidget* window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    // Off X11 there is no connection and false makes the caller's QVERIFY fail.
    if (!x11) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the data five 32-bit words: WM_DELETE_WINDOW in the first and the time in
    // the second, sent as a WM_PROTOCOLS message.
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the window itself with an empty mask, so it goes to the client that created the
    // window; the flush pushes it out at once.
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}
} // namespace

// Pictures of the new states for the documentation, each checked for what it must show.
class TestScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The login window while the directory loads: the id typed already, the login waiting.
    void loginWindowWhileLoading()
    {
        LoginWindow window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        // Set before showing, so the first frame already has the login disabled and the loading
        // text.
        window.setDirectoryLoading(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Typing into whatever has focus checks that the id field takes focus first, as loginId
        // then shows.
        QTest::keyClicks(window.focusWidget(), u"user01"_qs);
        QCOMPARE(window.loginId(), u"user01"_qs);
        QVERIFY(!window.findChild<QWidget*>(u"buttonLogin"_qs)->isEnabled());
        QCOMPARE(window.findChild<QLabel*>(u"labelProgress"_qs)->text(), u"サーバーリストを取得しています…"_qs);
        QVERIFY(save(&window, u"login-loading.png"_qs));
    }

    // The login window during the speed test, one row per relay; the window keeps its size.
    void loginWindowMeasuring()
    {
        LoginWindow window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        window.setLoginId(u"user01"_qs);
        window.setRegions({u"すべて"_qs}, 0);
        window.setBusy(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SshServerList servers;
        for (int i = 0; i < 6; ++i) {
            servers.append(std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(i + 2), u"2022"_qs,
                                                       u"東京サーバー%1"_qs.arg(i + 1, 2, 10, QLatin1Char('0'))));
        }
        window.showProgress(u"接続スピードを測定しています..."_qs, 0, 60);
        window.showMeasurement(servers);
        QApplication::processEvents();
        // The size is taken after events run, so the layout of showMeasurement is in place; it
        // must stay the same after rows change.
        const QSize measuring = window.size();
        MeasurementView* view = window.measurementView();
        // One row per state: a speed, a failure, two partly filled bars, with the overall bar at 6
        // s.
        view->setResult(servers[0].get(), true, 190.0);
        view->setResult(servers[1].get(), false, 0.0);
        view->setCopyProgress(servers[2].get(), 0.6);
        view->setCopyProgress(servers[3].get(), 0.3);
        view->setElapsed(6);
        QApplication::processEvents();
        QCOMPARE(window.size(), measuring);
        QVERIFY(save(&window, u"login-measurement.png"_qs));
    }

    void measurement()
    {
        QWidget window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MeasurementView(&window);
        layout->addWidget(view);
        SshServerList servers;
        const QStringList names{u"香港サーバー01"_qs, u"香港サーバー02"_qs, u"東京サーバー01"_qs, u"東京サーバー02"_qs,
                                u"大阪サーバー01"_qs};
        for (int i = 0; i < names.size(); ++i) {
            servers.append(std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(i + 2), u"2022"_qs, names[i]));
        }
        view->setServers(servers);
        view->setCopyProgress(servers[0].get(), 1.0);
        view->setResult(servers[0].get(), true, 190.0);
        view->setResult(servers[1].get(), false, 0.0);
        view->setCopyProgress(servers[2].get(), 0.62);
        view->setCopyProgress(servers[3].get(), 0.35);
        view->setCopyProgress(servers[4].get(), 0.8);
        view->setElapsed(7);
        // The width is fixed at 420 and the height taken from the layout's hint.
        window.resize(420, window.sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(save(&window, u"measurement.png"_qs));
        QCOMPARE(view->speedText(servers[1].get()), u"失敗"_qs);
    }

    // The real message box: the fixed text stays whole and the cause follows it.
    void alertWithDetail()
    {
        MessageBoxAlertPresenter presenter;
        const QString fixed =
            u"サーバーにアクセスできません。オプションより接続先地域を変更して、ログインを再度試してください。"_qs;
        const QString detail = UiTexts::alertDetail(AlertCause::ToolMissing, u"plink"_qs, u"putty-tools"_qs);
        QString shown;
        bool saved = false;
        // Looks until the box is up and drawn, however long the display takes.
        QTimer look;
        look.setInterval(50);
        look.callOnTimeout([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) {
                return;
            }
            // Stopped before clicking, so no second tick sees a box that is closing.
            look.stop();
            shown = box->informativeText();
            saved = save(box, u"alert-detail.png"_qs);
            // Clicking Ok ends runModal with the first button.
            box->button(QMessageBox::Ok)->click();
        });
        look.start();
        const int answer = presenter.runModal({u"サーバーにアクセスできません"_qs, fixed, {}, detail});
        QCOMPARE(answer, AlertPresenter::FirstButton);
        QVERIFY(saved);
        // The fixed text is shown whole, then a blank line, then the cause.
        QCOMPARE(shown, fixed + u"\n\n"_qs + detail);
    }

    // Where the desktop has no tray: the status window, and the question its close asks. The close
    // comes from the display as a window manager sends it; answered with "キャンセル", the window stays.
    void statusWindowWithoutTray()
    {
        // Needs X11 and QM_TRAY_HOST set to none; otherwise skipped unless the skip macro is made
        // to demand it.
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            qEnvironmentVariable("QM_TRAY_HOST") != QLatin1String("none")) {
            QM_SKIP_UNLESS_REQUIRED("needs an X display without a tray (run through on-xvfb)");
        }
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        StatusItem item(StatusImages::load(), u"東京サーバー01"_qs);
        item.show();
        QVERIFY(!item.usesTray());
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        window->move(240, 180);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->stateText(), u"接続中: 東京サーバー01"_qs);
        QCOMPARE(window->menuButton()->text(), u"メニュー"_qs);
        QVERIFY(save(window, u"status-window.png"_qs));

        // No window manager here, so no taskbar either: a cancelled close leaves the window as it is.
        window->setTaskbarProbe([] { return false; });
        // Must stay empty: cancel must not ask to quit.
        QSignalSpy quit(&item, &StatusItem::quitRequested);
        QString title;
        QString text;
        QStringList buttons;
        bool saved = false;
        int exposedTicks = 0;
        QTimer answer;
        answer.setInterval(100);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) {
                return;
            }
            // With no window manager to frame them the two would merge: the question goes below the window.
            if (++exposedTicks == 1) {
                box->move(window->x(), window->frameGeometry().bottom() + 8);
            }
            if (exposedTicks < 4) {
                return;
            }
            answer.stop();
            title = box->text();
            text = box->informativeText();
            QAbstractButton* cancel = nullptr;
            // Every button's text is kept in order, and cancel is found by its label; without one
            // the box is rejected so the modal still ends and the comparison below reports it.
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
                if (button->text() == u"キャンセル"_qs) {
                    cancel = button;
                }
            }
            // Both frames together with a 12 px margin.
            const QRect area = box->frameGeometry().united(window->frameGeometry()).adjusted(-12, -12, 12, 12);
            saved = saveScreen(area, u"status-window-quit.png"_qs);
            if (cancel) {
                cancel->click();
            } else {
                box->reject();
            }
        });
        answer.start();
        QVERIFY(sendCloseRequest(window));
        // Buttons are filled only once the box has been answered.
        QTRY_VERIFY_WITH_TIMEOUT(!buttons.isEmpty(), 10000);
        QVERIFY(saved);
        QCOMPARE(title, u"Quillmere を終了しますか？"_qs);
        QCOMPARE(text, u"終了すると、中継サーバーとの接続も切断されます。"_qs);
        QCOMPARE(buttons, (QStringList{u"終了する"_qs, u"キャンセル"_qs}));
        // Lets any quit signal queued by the cancel arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(quit.size(), 0);
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
    }

    // A notice as the desktop's notification service receives it, drawn as a bubble and kept as text.
    // The status window with the route's figures after two minutes of browsing, a download and a
    // reconnection: on X11 (on-xvfb, no tray) as the widget draws it, on Wayland (on-sway, no tray)
    // as the compositor shows it, title bar included.
    void statusWindowWithGraph()
    {
        const QString platform = QGuiApplication::platformName();
        // Each platform also needs QM_TRAY_HOST set to none.
        const bool x11 = platform == QLatin1String("xcb") && qEnvironmentVariable("QM_TRAY_HOST") == u"none"_qs;
        const bool wayland = platform == QLatin1String("wayland") && qEnvironmentVariable("QM_TRAY_HOST") == u"none"_qs;
        if (!x11 && !wayland) {
            QM_SKIP_UNLESS_REQUIRED("needs a display without a tray (run through on-xvfb or on-sway)");
        }
        // The figures read time and byte totals through these captured references, so the test
        // drives both; now is in milliseconds, 1000 per sampled second.
        qint64 now = 0;
        RouteFigures::Bytes bytes;
        StatusItem item(StatusImages::load(), u"東京サーバー01"_qs);
        auto* figures = new RouteFigures([&] { return bytes; }, [&] { return now; }, &item);
        item.setRouteFigures(figures);
        // Connected for 600 s, down for 2 s, connected again, then 3,000 s later the totals stand
        // at 412,000,000 received and 18,300,000 sent.
        figures->connectionChanged(ConnectionState::Connected, u"東京サーバー01"_qs);
        now += 600'000;
        figures->connectionChanged(ConnectionState::Disconnected, {});
        now += 2'000;
        figures->connectionChanged(ConnectionState::Connected, u"東京サーバー01"_qs);
        now += 3'000'000;
        bytes = {412'000'000, 18'300'000};
        item.show();
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        if (x11) {
            window->move(240, 120);
        }
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Pages now and then, a download from 0:35 to 1:25, its acknowledgements upstream.
        for (int second = 0; second < RouteFigures::kHistorySize; ++second) {
            now += 1000;
            const bool download = second >= 35 && second < 85;
            const bool page = second % 17 < 3;
            bytes.received += quint64(download ? 2'300'000 + 400'000 * std::sin(second * 0.7)
                                               : (page ? 380'000 + 90'000 * std::cos(second) : 6'000));
            bytes.sent += quint64(download ? 61'000 : (page ? 42'000 : 1'500));
            figures->sample();
        }
        // X11 uses the widget's own drawing and ends here.
        if (x11) {
            QVERIFY(save(window, u"status-window-graph.png"_qs));
            return;
        }
        QRect frame;
        // Polled until sway reports the window; grim then captures the frame with a 12 px margin,
        // and exit code 0 is required.
        QTRY_VERIFY_WITH_TIMEOUT((frame = swayFrame(window->windowTitle())).isValid(), 10000);
        QTest::qWait(500); // the last frame drawn
        const QString path = shotPath(u"status-window-graph-wayland.png"_qs);
        const QRect area = frame.adjusted(-12, -12, 12, 12);
        QCOMPARE(
            QProcess::execute(
                QStringLiteral("grim"),
                {QStringLiteral("-g"),
                 QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()), path}),
            0);
        qInfo("screenshot: %s", qPrintable(path));
    }

    void notificationAsReceived()
    {
        // Service and notifier use separate connections, so the call crosses the private bus as it
        // would on a desktop.
        test::PrivateBus bus;
        QVERIFY(bus.isUp());
        test::StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(u"service"_qs)));
        DesktopNotifier notifier(bus.connect(u"client"_qs));
        notifier.setTexts(&UiTexts::notice);
        notifier.notify(NoticeKind::ConnectionLost);
        // Waits for the one call the notice produces.
        QTRY_COMPARE(service.calls().size(), 1);
        const auto call = service.calls().at(0);

        QFrame bubble;
        bubble.setFrameShape(QFrame::StyledPanel);
        bubble.setStyleSheet(u"QFrame { background: #2b2b2b; } QLabel { color: #f0f0f0; }"_qs);
        auto* layout = new QVBoxLayout(&bubble);
        auto* app = new QLabel(call.appName, &bubble);
        // The summary is escaped before being wrapped in bold, so markup in it is shown as text.
        auto* summary = new QLabel(u"<b>%1</b>"_qs.arg(call.summary.toHtmlEscaped()), &bubble);
        auto* body = new QLabel(call.body, &bubble);
        body->setWordWrap(true);
        layout->addWidget(app);
        layout->addWidget(summary);
        layout->addWidget(body);
        // The bubble shows what the service received, and that is our notice.
        QCOMPARE(call.appName, u"Quillmere"_qs);
        QCOMPARE(call.summary, u"接続が切れました"_qs);
        QCOMPARE(call.body, u"中継サーバーとの接続が切れました。再接続しています。"_qs);
        bubble.resize(360, bubble.sizeHint().height());
        bubble.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bubble));
        QVERIFY(save(&bubble, u"notification.png"_qs));

        // Truncate makes each run replace the earlier text.
        QFile text(shotPath(u"notification.txt"_qs));
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write(QStringLiteral("Notify(app_name=%1, replaces_id=%2, app_icon=%3, summary=%4, body=%5)\n")
                       .arg(call.appName)
                       .arg(call.replacesId)
                       .arg(call.icon, call.summary, call.body)
                       .toUtf8());
    }
};

// QApplication, since every slot draws widgets.
QM_TEST_MAIN(TestScreens, QApplication)
#include "tst_screens.moc"
