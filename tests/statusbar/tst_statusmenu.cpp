/*
 * Unit tests for the status bar's menu parts, covering icons, speed-to-signal buckets, relay name
 * order, the status item's menu and server submenu, the window used without a tray, plain-text
 * tooltips, server logging and the question asked when the window is closed. Each slot builds its
 * own StatusItem from the shared m_images, so nothing carries from one slot to the next except the
 * logger set up in initTestCase. Slots that need the status window skip on displays with a tray,
 * because there the item uses the tray icon instead. The helpers build SshServer records and
 * flatten a menu into comparable text lists.
 */
#include "platform/QMLogger.h"
#include "statusbar/PlainTip.h"
#include "statusbar/ServerMenu.h"
#include "statusbar/StatusItem.h"
#include "statusbar/StatusWindow.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "ui/AlertPresenter.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <limits>

using namespace qm;
using qm::test::logLines;

namespace {
// Builds a shared record on port 2022 with the given speed; the defaults give speed 0, which is
// signal level 0.
SshServerPtr server(const QString& name, double speed = 0.0, const QString& host = QStringLiteral("127.0.0.2"))
{
    auto s = std::make_shared<SshServer>(host, QStringLiteral("2022"), name);
    s->setSpeed(speed);
    return s;
}

// Answers the modal question as the test says and keeps what was asked.
class ScriptedPresenter : public AlertPresenter {
public:
    explicit ScriptedPresenter(int answer)
        : m_answer(answer)
    {
    }
    // Records every alert so the test can check its title and buttons, then returns the scripted
    // index without showing anything.
    int runModal(const AlertContent& alert) override
    {
        asked.append(alert);
        return m_answer;
    }
    // Public and in asking order, so a test can read exactly what the window asked.
    QList<AlertContent> asked;

private:
    int m_answer;
};

// Separators become "---", so a whole menu layout, separators included, compares in one QCOMPARE.
QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions()) {
        out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    }
    return out;
}
} // namespace

class TestStatusMenu : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_logDir;
    // Icon checks compare cacheKey(), which copies of a QIcon share, so the item's icons must be
    // copies of these rather than fresh loads.
    StatusImages m_images = StatusImages::load();

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        // The temporary directory lives as long as the test object, so the log stays readable for
        // showSshServers.
        QMLogger::initLogger(m_logDir.path());
    }

    void pictures()
    {
        // An unknown name yields a null icon, not a fallback picture.
        QVERIFY(StatusImages::imageNamed(QStringLiteral("statusIconNoSuchThing")).isNull());
        // One image per level 0 to 5 of signalLevel.
        QCOMPARE(m_images.signalImages.size(), 6);
        QList<QIcon> all = m_images.signalImages;
        all << m_images.iconConnected << m_images.iconDisconnected << m_images.iconConnecting;
        for (const QIcon& icon : all) {
            // Renders something at tray and menu sizes: the SVG engine is really there.
            for (int side : {16, 22, 48}) {
                const QImage img = icon.pixmap(side, side).toImage();
                QCOMPARE(img.width(), side);
                bool painted = false;
                // Stops at the first pixel with any alpha; a fully transparent pixmap means the
                // icon did not render.
                for (int y = 0; y < img.height() && !painted; ++y) {
                    for (int x = 0; x < img.width() && !painted; ++x) {
                        painted = qAlpha(img.pixel(x, y)) > 0;
                    }
                }
                QVERIFY(painted);
            }
        }
    }

    // The rows pin the bucket edges: anything not above 0, including negatives, -inf and NaN, is
    // level 0; each step of 20 then adds a level with the upper edge inclusive (20 is 1, 20.000001
    // is 2, 80 is 4, 80.5 is 5), and everything above 80 stays at 5.
    void signalLevel_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("level");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("just above -20") << -19.9 << 0;
        QTest::newRow("-20 clamped") << -20.0 << 0;
        QTest::newRow("very negative clamped") << -1e9 << 0;
        QTest::newRow("-inf clamped") << -inf << 0;
        QTest::newRow("NaN") << std::nan("") << 0;
        QTest::newRow("tiny") << 1e-9 << 1;
        QTest::newRow("20") << 20.0 << 1;
        QTest::newRow("20.000001") << 20.000001 << 2;
        QTest::newRow("20.1") << 20.1 << 2;
        QTest::newRow("40") << 40.0 << 2;
        QTest::newRow("60") << 60.0 << 3;
        QTest::newRow("80") << 80.0 << 4;
        QTest::newRow("80.5") << 80.5 << 5;
        QTest::newRow("100") << 100.0 << 5;
        QTest::newRow("123.456") << 123.456 << 5;
        QTest::newRow("huge") << 1e300 << 5;
        QTest::newRow("inf") << inf << 5;
    }
    void signalLevel()
    {
        QFETCH(double, speed);
        QFETCH(int, level);
        QCOMPARE(ServerMenu::signalLevel(speed), level);
    }

    // The expected order is by code point, not locale collation: uppercase before lowercase ("B"
    // before "a", "HK2" before "hk02"), a prefix before its extensions, digits one at a time
    // ("hk02" before "hk10"), and ASCII before CJK.
    void nameOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("cjk by code point")
            << QStringList{u"香港サーバー01"_qs, u"東京サーバー01"_qs, u"大阪サーバー01"_qs}
            << QStringList{u"大阪サーバー01"_qs, u"東京サーバー01"_qs, u"香港サーバー01"_qs};
        QTest::newRow("ascii bytes, prefix first")
            << QStringList{QStringLiteral("abc"), QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("B")}
            << QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")};
        QTest::newRow("digits and case") << QStringList{QStringLiteral("hk10"), QStringLiteral("HK2"),
                                                        QStringLiteral("hk02")}
                                         << QStringList{QStringLiteral("HK2"), QStringLiteral("hk02"),
                                                        QStringLiteral("hk10")};
        QTest::newRow("ascii before cjk")
            << QStringList{u"東京"_qs, QStringLiteral("Tokyo")} << QStringList{QStringLiteral("Tokyo"), u"東京"_qs};
        // U+FF21 before U+2000B: UTF-16 units would put the surrogate pair first.
        QTest::newRow("beyond the BMP") << QStringList{u"\U0002000B"_qs, u"\uFF21"_qs}
                                        << QStringList{u"\uFF21"_qs, u"\U0002000B"_qs};
        // Composed and decomposed é are equal, so both keep their places; "f" follows both.
        QTest::newRow("canonically equivalent") << QStringList{u"f"_qs, u"caf\u00e9"_qs, u"cafe\u0301"_qs}
                                                << QStringList{u"caf\u00e9"_qs, u"cafe\u0301"_qs, u"f"_qs};
    }
    // Besides the sorted result, nameLess must never rank a later name below an earlier one, so it
    // agrees with the order sortedByName produced.
    void nameOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        SshServerList servers;
        for (const QString& n : names) {
            servers << server(n);
        }
        QStringList got;
        for (const SshServerPtr& s : ServerMenu::sortedByName(servers)) {
            got << *s->name();
        }
        QCOMPARE(got, sorted);
        for (int i = 0; i + 1 < sorted.size(); ++i) {
            QVERIFY(!ServerMenu::nameLess(sorted[i + 1], sorted[i]));
        }
    }

    // A new item starts connected to the given name: the first entry shows that state and is
    // disabled, the relay entry owns serverMenu(), and the icon is iconConnected.
    void statusMenuEntries()
    {
        StatusItem item(m_images, u"東京サーバー01"_qs);
        QCOMPARE(item.menu()->title(), QStringLiteral("Quillmere"));
        // Positions matter: menuActions triggers entries 3, 5 and 7 of this list, separators
        // counted.
        QCOMPARE(titles(item.menu()),
                 (QStringList{u"接続中: 東京サーバー01"_qs, u"---"_qs, u"中継サーバー"_qs, u"接続スピードの測定"_qs,
                              u"---"_qs, u"問題解析用の情報を送付..."_qs, u"---"_qs, u"Quillmere を終了"_qs}));
        QVERIFY(!item.connectionStatusMi()->isEnabled());
        QCOMPARE(item.serverMi()->menu<QMenu*>(), item.serverMenu());
        QVERIFY(item.serverMenu());
        QCOMPARE(item.connectionState(), ConnectionState::Connected);
        QCOMPARE(item.currentIcon().cacheKey(), m_images.iconConnected.cacheKey());
    }

    // The first action is retitled in place, not replaced; connecting keeps the disconnected text
    // and changes only the state and icon.
    void stateChanges()
    {
        StatusItem item(m_images, u"東京サーバー01"_qs);
        QAction* first = item.connectionStatusMi();
        QMenu* menu = item.menu();

        item.setDisconnected();
        QCOMPARE(first->text(), u"未接続"_qs);
        QCOMPARE(item.connectionState(), ConnectionState::Disconnected);
        QCOMPARE(item.currentIcon().cacheKey(), m_images.iconDisconnected.cacheKey());

        item.setConnecting();
        QCOMPARE(first->text(), u"未接続"_qs);
        QCOMPARE(item.connectionState(), ConnectionState::Connecting);
        QCOMPARE(item.currentIcon().cacheKey(), m_images.iconConnecting.cacheKey());

        item.setConnected(u"大阪サーバー01"_qs);
        QCOMPARE(first->text(), u"接続中: 大阪サーバー01"_qs);
        QCOMPARE(item.connectionState(), ConnectionState::Connected);
        QCOMPARE(item.currentIcon().cacheKey(), m_images.iconConnected.cacheKey());
        // Same menu and items throughout.
        QCOMPARE(item.menu(), menu);
        QCOMPARE(item.connectionStatusMi(), first);
    }

    // The speeds hit three buckets: 123.456 is level 5 with tooltip 123.5, 20.000001 is level 2
    // shown as 20.0, and 0.0 is level 0.
    void serverSubmenu()
    {
        const SshServerPtr hk = server(u"香港サーバー01"_qs, 123.456, QStringLiteral("127.0.0.2"));
        const SshServerPtr tyo = server(u"東京サーバー01"_qs, 0.0, QStringLiteral("127.0.0.3"));
        const SshServerPtr osa = server(u"大阪サーバー01"_qs, 20.000001, QStringLiteral("127.0.0.4"));
        // Same fields as the server in use, but another record: not ticked.
        const SshServerPtr tyoTwin = server(u"東京サーバー01"_qs, 0.0, QStringLiteral("127.0.0.3"));
        const SshServerList servers{hk, tyo, osa, tyoTwin};

        StatusItem item(m_images, *tyo->name());
        // shared_ptr equality compares pointers, so only tyo is ticked and tyoTwin, with identical
        // fields, is not.
        item.setServerMenu(servers, tyo);
        const QList<QAction*> items = item.serverMenu()->actions();
        QCOMPARE(titles(item.serverMenu()),
                 (QStringList{u"大阪サーバー01"_qs, u"東京サーバー01"_qs, u"東京サーバー01"_qs, u"香港サーバー01"_qs}));
        // For equal names the input order holds: tyo stays before tyoTwin.
        const QList<SshServerPtr> expected{osa, tyo, tyoTwin, hk};
        const QStringList tips{u"20.0 [KB/s]"_qs, u"0.0 [KB/s]"_qs, u"0.0 [KB/s]"_qs, u"123.5 [KB/s]"_qs};
        const QList<int> levels{2, 0, 0, 5};
        for (int i = 0; i < items.size(); ++i) {
            // Each action carries its SshServerPtr in data(); comparing get() checks it is the
            // very record.
            QCOMPARE(items[i]->data().value<SshServerPtr>().get(), expected[i].get());
            QCOMPARE(items[i]->toolTip(), tips[i]);
            QCOMPARE(items[i]->icon().cacheKey(), m_images.signalImages[levels[i]].cacheKey());
            QCOMPARE(items[i]->isChecked(), expected[i] == tyo);
        }
        // Sorting works on a copy, so the caller's list keeps its order.
        QCOMPARE(servers, (SshServerList{hk, tyo, osa, tyoTwin}));

        // Choosing an item hands over that very record.
        QSignalSpy chosen(&item, &StatusItem::serverChosen);
        // After sorting, index 3 is hk.
        items[3]->trigger();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).value<SshServerPtr>().get(), hk.get());

        // A rebuild replaces the submenu whole; nothing of the old one survives.
        QPointer<QMenu> old = item.serverMenu();
        // The new tooltip shows that a rebuild reads the speed from the record again.
        hk->setSpeed(10.0);
        item.setServerMenu(servers, hk);
        QVERIFY(item.serverMenu() != old.data());
        // The old submenu is deleted only when posted DeferredDelete events run; until then the
        // QPointer still holds it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        QAction* hkItem = item.serverMenu()->actions().at(3);
        QCOMPARE(hkItem->toolTip(), u"10.0 [KB/s]"_qs);
        QVERIFY(hkItem->isChecked());
        // Index 1 is tyo, ticked before the rebuild; the tick has moved to hk.
        QVERIFY(!item.serverMenu()->actions().at(1)->isChecked());

        // With no servers and no current one, the submenu still exists but is empty.
        item.setServerMenu({}, nullptr);
        QVERIFY(item.serverMenu()->actions().isEmpty());
    }

    // Entries 3, 5 and 7 are speed, send-log and quit in the layout statusMenuEntries checks; the
    // last compare shows that quit raised neither of the other signals.
    void menuActions()
    {
        StatusItem item(m_images, QStringLiteral("hk01"));
        QSignalSpy speed(&item, &StatusItem::checkNetworkSpeedRequested);
        QSignalSpy sendLog(&item, &StatusItem::sendLogRequested);
        QSignalSpy quit(&item, &StatusItem::quitRequested);
        const QList<QAction*> entries = item.menu()->actions();
        entries[3]->trigger();
        QCOMPARE(speed.size(), 1);
        entries[5]->trigger();
        QCOMPARE(sendLog.size(), 1);
        entries[7]->trigger();
        QCOMPARE(quit.size(), 1);
        QCOMPARE(speed.size() + sendLog.size(), 2);
    }

    void windowWithoutTray()
    {
        // With a tray the item shows the tray icon and no window, so this slot has nothing to
        // check.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this display has a tray");
        }
        StatusItem item(m_images, u"東京サーバー01"_qs);
        item.show();
        QVERIFY(!item.usesTray());
        StatusWindow* window = item.statusWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->stateText(), u"接続中: 東京サーバー01"_qs);
        QCOMPARE(window->menuButton()->menu(), item.menu());
        item.setDisconnected();
        QCOMPARE(window->stateText(), u"未接続"_qs);
        // The application's own close (as quit() does it) is not refused.
        QVERIFY(window->close());
    }

    // A relay name from the directory shows in a tooltip as it stands, whatever markup it holds.
    void tooltipShowsTheNameAsItStands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("plain name") << u"接続中: 東京サーバー01"_qs;
        QTest::addRow("bold markup") << u"接続中: <b>東京</b>"_qs;
        QTest::addRow("image and link") << u"<img src=\"file:///etc/x.png\"><a href=\"http://x/\">here</a>"_qs;
        QTest::addRow("entity") << u"a &amp; b &lt;"_qs;
        QTest::addRow("markup past the first line") << u"Quillmere — 接続中: x\n<i>figures</i>\n  two  spaces"_qs;
    }

    void tooltipShowsTheNameAsItStands()
    {
        QFETCH(QString, text);
        // PlainTip::of must escape the text so that rendering it as rich text gives back exactly
        // the input.
        const QString tip = PlainTip::of(text);
        // As a tooltip renders it: markup when it might be any, else the text itself.
        QString shown = tip;
        // Qt guesses rich text from the string itself; a tip with no tag is shown verbatim.
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            shown = document.toPlainText();
        }
        QCOMPARE(shown, text);
        // Without '<' or '&' there is nothing to escape, so the tip must equal the text.
        if (!text.contains(u'<') && !text.contains(u'&')) {
            QCOMPARE(tip, text);
        }
    }

    // The state label must use Qt::PlainText, so a name with tags shows them literally, and its
    // tooltip must be the escaped form.
    void windowTooltipShowsTheNameAsItStands()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this display has a tray");
        }
        StatusItem item(m_images, u"<b>東京</b>"_qs);
        item.show();
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        QCOMPARE(window->stateText(), u"接続中: <b>東京</b>"_qs);
        bool found = false;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == window->stateText()) {
                found = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QCOMPARE(label->toolTip(), PlainTip::of(window->stateText()));
            }
        }
        QVERIFY(found);
        QVERIFY(window->close());
    }

    void showSshServers()
    {
        // Counts log lines tagged showSshServers: an empty list adds none, and two servers add one
        // line each.
        const int before = logLines(QStringLiteral("showSshServers")).size();
        ServerMenu::showSshServers({});
        QCOMPARE(logLines(QStringLiteral("showSshServers")).size(), before);
        ServerMenu::showSshServers({server(QStringLiteral("a"), 0, QStringLiteral("127.0.0.2")),
                                    std::make_shared<SshServer>(QString(), QString())});
        const QStringList lines = logLines(QStringLiteral("showSshServers"));
        QCOMPARE(lines.size(), before + 2);
        QVERIFY2(lines[before].endsWith(QStringLiteral("\"host: 127.0.0.2\tport: 2022\"")), qPrintable(lines[before]));
        QVERIFY2(lines[before + 1].endsWith(QStringLiteral("\"host: nil\tport: nil\"")), qPrintable(lines[before + 1]));
    }

    // The user's close of the status window (no tray) asks; "終了する" takes the menu's quit path, and
    // otherwise the window never vanishes: minimised only where a taskbar can bring it back.
    void userClosesStatusWindow_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("taskbar");
        QTest::addColumn<int>("quits");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("quit") << AlertPresenter::FirstButton << true << 1 << false;
        QTest::newRow("cancel, taskbar") << AlertPresenter::FirstButton + 1 << true << 0 << true;
        QTest::newRow("cancel, no taskbar") << AlertPresenter::FirstButton + 1 << false << 0 << false;
    }
    void userClosesStatusWindow()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("this display has a tray");
        }
        QFETCH(int, answer);
        QFETCH(bool, taskbar);
        QFETCH(int, quits);
        QFETCH(bool, minimised);
        StatusItem item(m_images, u"東京サーバー01"_qs);
        item.show();
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        ScriptedPresenter presenter(answer);
        window->setAlertPresenter(&presenter);
        // Replaces the platform's taskbar check, so each row decides whether minimising can be
        // undone.
        window->setTaskbarProbe([taskbar] { return taskbar; });
        QSignalSpy quit(&item, &StatusItem::quitRequested);

        QCloseEvent close;
        // Marks the event as coming from the platform, so the window treats it as the user's close
        // and not the application's own close.
        QSpontaneKeyEvent::setSpontaneous(&close);
        // Straight to the window, as the platform delivers it: sendEvent() would clear the spontaneous mark.
        static_cast<QObject*>(window)->event(&close);

        // The close is refused whatever the answer; quitting goes through quitRequested instead.
        QVERIFY(!close.isAccepted());
        QCOMPARE(presenter.asked.size(), 1);
        QCOMPARE(presenter.asked[0].title, u"Quillmere を終了しますか？"_qs);
        QCOMPARE(presenter.asked[0].buttons, (QStringList{u"終了する"_qs, u"キャンセル"_qs}));
        // The quit signal may arrive later, so the test waits for it, then waits 50 ms more to be
        // sure no extra one follows.
        QTRY_COMPARE(quit.size(), quits);
        QTest::qWait(50);
        QCOMPARE(quit.size(), quits);
        // The window stays visible in every row; only with a taskbar is it also minimised.
        QVERIFY(window->isVisible());
        QCOMPARE(window->isMinimized(), minimised);
    }
};

// Widgets, menus and icons need a QApplication, not a core application.
QM_TEST_MAIN(TestStatusMenu, QApplication)
#include "tst_statusmenu.moc"
