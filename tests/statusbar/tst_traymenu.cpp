/*
 * Tests the status item in a real system tray on an X display. One slot opens the menu and the
 * server submenu as a user would, checks texts, the single tick, tooltips and that both popups fit
 * on the screen, and saves a screenshot of the whole screen. The other shows a relay name that
 * looks like markup and expects plain text in the tray tooltip and the balloon. Both slots skip
 * unless required when QM_NO_TRAY_HOST is set or the platform is not xcb, then wait up to ten
 * seconds for the tray.
 */
#include "statusbar/StatusItem.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

using namespace qm;

namespace {
// The tray host may still move the icon into its place: true once it has stayed put for 300 ms.
bool settled(const StatusItem& item, QRect* where)
{
    const QRect before = item.trayIcon()->geometry();
    QTest::qWait(300);
    *where = item.trayIcon()->geometry();
    // Geometries 300 ms apart must match and have width; an invalid or zero-width one means the
    // icon has no place yet, so the caller retries.
    return before.isValid() && before.width() > 0 && before == *where;
}
} // namespace

// The status menu as a person sees it in a real tray, with the Japanese texts; saves a screenshot.
class TestTrayMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menuInTray()
    {
        if (qEnvironmentVariableIsSet("QM_NO_TRAY_HOST")) {
            // The variable's value becomes the skip message.
            QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_TRAY_HOST")));
        }
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QM_SKIP_UNLESS_REQUIRED("needs an X display with a tray host (run through with-tray-host)");
        }
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

        // Builds a shared record on port 2022 with the given speed.
        auto make = [](const QString& host, const QString& name, double speed) {
            auto s = std::make_shared<SshServer>(host, QStringLiteral("2022"), name);
            s->setSpeed(speed);
            return s;
        };
        const SshServerPtr tyo = make(QStringLiteral("127.0.0.3"), QStringLiteral("東京サーバー01"), 850.2);
        const SshServerList servers{make(QStringLiteral("127.0.0.2"), QStringLiteral("香港サーバー01"), 190.0), tyo,
                                    make(QStringLiteral("127.0.0.4"), QStringLiteral("大阪サーバー01"), 35.5),
                                    make(QStringLiteral("127.0.0.5"), QStringLiteral("香港サーバー02"), 0.0)};

        StatusItem item(StatusImages::load(), *tyo->name());
        // tyo is the server in use, so its entry should be the only one ticked.
        item.setServerMenu(servers, tyo);
        item.show();
        QVERIFY(item.usesTray());
        // Embedded by the tray host: the icon has a place on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(item.trayIcon()->geometry().isValid() && item.trayIcon()->geometry().width() > 0,
                                 10000);
        QRect icon;
        // Waits until the icon stops moving, so the menu opens at the icon's final place.
        QTRY_VERIFY_WITH_TIMEOUT(settled(item, &icon), 10000);

        // Open the menu below the icon, then the server submenu, as a user would.
        item.menu()->popup(icon.bottomLeft() + QPoint(-200, 4));
        QVERIFY(QTest::qWaitForWindowExposed(item.menu()));
        // Activating the relay entry and pressing Right opens the submenu by the keyboard path.
        item.menu()->setActiveAction(item.serverMi());
        QTest::keyClick(item.menu(), Qt::Key_Right);
        QTRY_VERIFY(item.serverMenu()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(item.serverMenu()));
        // Gives both popups time to paint before the screenshot.
        QTest::qWait(300);

        // What the picture shows: the menu's texts, the relays with the one in use ticked, both menus
        // whole on the screen.
        QStringList texts;
        for (QAction* action : item.menu()->actions()) {
            if (!action->isSeparator()) {
                texts << action->text();
            }
        }
        // Separators are skipped, so only the texts are compared.
        QCOMPARE(texts, (QStringList{QStringLiteral("接続中: 東京サーバー01"), QStringLiteral("中継サーバー"),
                                     QStringLiteral("接続スピードの測定"), QStringLiteral("問題解析用の情報を送付..."),
                                     QStringLiteral("Quillmere を終了")}));
        QStringList names;
        QStringList ticked;
        QStringList tips;
        for (QAction* action : item.serverMenu()->actions()) {
            names << action->text();
            tips << action->toolTip();
            if (action->isChecked()) {
                ticked << action->text();
            }
        }
        // By name, as the menu sorts them.
        QCOMPARE(names, (QStringList{QStringLiteral("大阪サーバー01"), QStringLiteral("東京サーバー01"),
                                     QStringLiteral("香港サーバー01"), QStringLiteral("香港サーバー02")}));
        QCOMPARE(ticked, QStringList{QStringLiteral("東京サーバー01")});
        // One decimal each: 850.2 stays as it is, 190 shows as 190.0, and 0 shows as 0.0.
        QCOMPARE(tips, (QStringList{QStringLiteral("35.5 [KB/s]"), QStringLiteral("850.2 [KB/s]"),
                                    QStringLiteral("190.0 [KB/s]"), QStringLiteral("0.0 [KB/s]")}));
        const QRect screen = item.menu()->screen()->geometry();
        QVERIFY(item.menu()->isVisible());
        // Both popups must lie wholly inside the menu's screen, or part of them would be missing
        // from the picture.
        QVERIFY2(screen.contains(item.menu()->geometry()), "the menu is cut off");
        QVERIFY2(screen.contains(item.serverMenu()->geometry()), "the server list is cut off");

        // QM_SCREENSHOT sets the path; otherwise it is tray-menu.png in the temporary directory.
        const QString shot =
            qEnvironmentVariable("QM_SCREENSHOT", QDir::temp().filePath(QStringLiteral("tray-menu.png")));
        QDir().mkpath(QFileInfo(shot).absolutePath());
        QProcess import;
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        QVERIFY(import.waitForFinished(30000));
        QCOMPARE(import.exitCode(), 0);
        QVERIFY(QFileInfo(shot).size() > 0);
        qInfo("screenshot: %s", qPrintable(shot));

        // Hidden so the open menu does not outlast the slot.
        item.menu()->hide();
    }

    // A relay name that looks like markup: the tray's tooltip and its balloon show it as it stands.
    void relayNameInTrayIsPlainText()
    {
        if (qEnvironmentVariableIsSet("QM_NO_TRAY_HOST")) {
            QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_TRAY_HOST")));
        }
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QM_SKIP_UNLESS_REQUIRED("needs an X display with a tray host (run through with-tray-host)");
        }
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        // If this were rendered as HTML, the tags would vanish from the visible text.
        const QString name = QStringLiteral("<b>東京</b><img src=\"x.png\">");
        StatusItem item(StatusImages::load(), name);
        item.show();
        QVERIFY(item.usesTray());
        item.setConnected(name);
        // The tooltip as the tray renders it (markup when it might be any).
        QString tip = item.trayIcon()->toolTip();
        // Rendered the way the tray would; a tip with no tag is read as it stands.
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            tip = document.toPlainText();
        }
        // startsWith, since the tooltip may carry more after the name.
        QVERIFY2(tip.startsWith(QStringLiteral("Quillmere — 接続中: ") + name), qPrintable(tip));

        // Both title and body hold the name, so each can be found among the visible labels.
        QVERIFY(item.showMessage(name, QStringLiteral("body ") + name));
        QStringList shown;
        bool plain = true;
        // Polls for up to ten seconds until exactly two visible labels contain the name; every
        // label counted must use Qt::PlainText.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                shown.clear();
                plain = true;
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    for (const QLabel* label : top->findChildren<QLabel*>()) {
                        if (label->isVisible() && label->text().contains(name)) {
                            shown << label->text();
                            plain = plain && label->textFormat() == Qt::PlainText;
                        }
                    }
                }
                return shown.size() == 2;
            }(),
            10000);
        QCOMPARE(shown, (QStringList{name, QStringLiteral("body ") + name}));
        QVERIFY(plain);
    }
};

QM_TEST_MAIN(TestTrayMenu, QApplication)
#include "tst_traymenu.moc"
