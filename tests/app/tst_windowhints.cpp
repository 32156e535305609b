// The login window and the status window under a real X11 window manager (i3, a tiling one, on a
// private Xvfb display; tests/support/on-xvfb --wm i3): each floats, keeps its fixed size and opens
// in the middle of the screen. Read from outside, as the window manager sees the windows: the hints
// with xprop, the placement with xwininfo, the floating with i3's own tree.
#include "app/LoginWindow.h"
#include "statusbar/StatusItem.h"
#include "statusbar/StatusWindow.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>

#include <memory>

using namespace qm;

namespace {
QString output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The i3 container that holds the X window, and whether it floats.
struct Managed {
    bool found = false;
    bool floating = false;
    // The frame around the window: border on the left, title bar and border on top.
    int frameLeft = 0;
    int frameTop = 0;
};

void findIn(const QJsonObject& node, quint64 window, bool floating, Managed& out)
{
    if (quint64(node.value(QStringLiteral("window")).toDouble()) == window) {
        const QJsonObject inner = node.value(QStringLiteral("window_rect")).toObject();
        const QJsonObject deco = node.value(QStringLiteral("deco_rect")).toObject();
        out = {true, floating, inner.value(QStringLiteral("x")).toInt(),
               deco.value(QStringLiteral("height")).toInt() + inner.value(QStringLiteral("y")).toInt()};
        return;
    }
    for (const QJsonValue child : node.value(QStringLiteral("nodes")).toArray()) {
        findIn(child.toObject(), window, floating, out);
    }
    for (const QJsonValue child : node.value(QStringLiteral("floating_nodes")).toArray()) {
        findIn(child.toObject(), window, true, out);
    }
}

Managed managed(quint64 window)
{
    Managed out;
    const QString tree = output(QStringLiteral("i3-msg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    findIn(QJsonDocument::fromJson(tree.toUtf8()).object(), window, false, out);
    return out;
}

// The client area in root coordinates, as xwininfo reports it.
QRect clientRect(quint64 window)
{
    const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    const auto field = [&info](const char* name) {
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}
} // namespace

class TestWindowHints : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsEmpty("QM_NO_WM")) {
            QM_SKIP_UNLESS_REQUIRED(qPrintable(qEnvironmentVariable("QM_NO_WM")));
        }
        if (qEnvironmentVariable("QM_WM") != QLatin1String("i3")) {
            QM_SKIP_UNLESS_REQUIRED("no window manager: run under tests/support/on-xvfb --wm i3");
        }
        for (const char* tool : {"xprop", "xwininfo", "i3-msg"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                QM_SKIP_UNLESS_REQUIRED(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
            }
        }
    }

    void floatsFixedAndCentred_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("login window") << QStringLiteral("login");
        QTest::newRow("status window without a tray") << QStringLiteral("status");
    }

    void floatsFixedAndCentred()
    {
        QFETCH(QString, which);
        std::unique_ptr<LoginWindow> login;
        std::unique_ptr<StatusItem> item;
        QWidget* window = nullptr;
        if (which == QLatin1String("login")) {
            login = std::make_unique<LoginWindow>();
            login->setWindowTitle(QStringLiteral("Quillmere v3.4.1"));
            window = login.get();
        } else {
            item = std::make_unique<StatusItem>(StatusImages::load(), QStringLiteral("東京サーバー01"));
            item->show();
            QVERIFY2(!item->usesTray(), "this display has no tray");
            window = item->statusWindow();
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const quint64 id = window->winId();
        QTRY_VERIFY_WITH_TIMEOUT(managed(id).found, 10000);
        QVERIFY2(managed(id).floating, "i3 tiles the window");

        const QString props =
            output(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id),
                                             QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("WM_NORMAL_HINTS")});
        QVERIFY2(props.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")), qPrintable(props));
        const QRegularExpression minSize(QStringLiteral("program specified minimum size: (\\d+) by (\\d+)"));
        const QRegularExpression maxSize(QStringLiteral("program specified maximum size: (\\d+) by (\\d+)"));
        const QRegularExpressionMatch min = minSize.match(props);
        const QRegularExpressionMatch max = maxSize.match(props);
        QVERIFY2(min.hasMatch() && max.hasMatch(), qPrintable(props));
        const QSize minimum(min.captured(1).toInt(), min.captured(2).toInt());
        QCOMPARE(QSize(max.captured(1).toInt(), max.captured(2).toInt()), minimum);
        QCOMPARE(window->size(), minimum);

        // As placed, not only as asked: the size the window manager gave, and the middle of the
        // screen. i3 puts the corner of its frame (title bar and border) where the program asked
        // for the window's own corner, as some window managers do; others keep the window itself
        // there. Either way the window lies no further from the asked place than the frame is wide.
        const QRect screen = window->screen()->geometry();
        const QRect asked = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, minimum, screen);
        QRect placed;
        QTRY_VERIFY_WITH_TIMEOUT((placed = clientRect(id)).size() == minimum, 10000);
        const Managed frame = managed(id);
        const QPoint shift = placed.topLeft() - asked.topLeft();
        QVERIFY2(shift.x() >= 0 && shift.x() <= frame.frameLeft && shift.y() >= 0 && shift.y() <= frame.frameTop,
                 qPrintable(QStringLiteral("window at %1,%2, asked for %3,%4, frame %5 left %6 top")
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(asked.x())
                                .arg(asked.y())
                                .arg(frame.frameLeft)
                                .arg(frame.frameTop)));
    }
};

QM_TEST_MAIN(TestWindowHints, QApplication)
#include "tst_windowhints.moc"
