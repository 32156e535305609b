/*
 * Checks how route figures are turned into text, into a graph scale and into the status window,
 * all without a live tunnel. The formatting rows call UiTexts directly and the scale row uses a
 * RouteGraph alone. The last test hands RouteFigures a byte counter and a clock that read local
 * variables, so the test moves time and traffic by hand and every sample is exact. Whether
 * sampling runs is read from the figures' child timer.
 */
#include "session/RouteFigures.h"
#include "statusbar/RouteGraph.h"
#include "statusbar/StatusItem.h"
#include "statusbar/StatusWindow.h"
#include "support/TestMain.h"
#include "ui/UiTexts.h"

#include <QMenu>
#include <QTimer>

using namespace qm;

class TestRouteDisplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void byteSize_data()
    {
        // Units step by 1000, not 1024. Below 100 of a unit one decimal is shown, and from 100 up
        // none. For example, 999,600 B is 999.6 KB, which rounds to 1000 KB and so moves up to 1.0
        // MB.
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("nothing") << quint64(0) << u"0 B"_qs;
        QTest::addRow("below a kilobyte") << quint64(999) << u"999 B"_qs;
        QTest::addRow("one kilobyte") << quint64(1000) << u"1.0 KB"_qs;
        QTest::addRow("one and a half") << quint64(1500) << u"1.5 KB"_qs;
        QTest::addRow("two digits keep a decimal") << quint64(99'940) << u"99.9 KB"_qs;
        QTest::addRow("three digits drop it") << quint64(123'456) << u"123 KB"_qs;
        QTest::addRow("rounding up moves the unit") << quint64(999'600) << u"1.0 MB"_qs;
        QTest::addRow("megabytes") << quint64(12'345'678) << u"12.3 MB"_qs;
        QTest::addRow("gigabytes") << quint64(1'500'000'000) << u"1.5 GB"_qs;
        QTest::addRow("terabytes") << quint64(2'000'000'000'000) << u"2.0 TB"_qs;
    }

    void byteSize()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UiTexts::byteSize(bytes), text);
    }

    void byteRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::addRow("idle") << 0.0 << u"0 B/s"_qs;
        QTest::addRow("a fraction rounds") << 999.4 << u"999 B/s"_qs;
        QTest::addRow("kilobytes") << 1500.0 << u"1.5 KB/s"_qs;
        QTest::addRow("megabytes") << 2'340'000.0 << u"2.3 MB/s"_qs;
        // A negative rate is shown as zero rather than with a sign.
        QTest::addRow("never negative") << -5.0 << u"0 B/s"_qs;
    }

    void byteRate()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(UiTexts::byteRate(rate), text);
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Milliseconds are cut, not rounded, so 59,999 ms is still 59 seconds. 3,723,000 ms is
        // 3723 s, which is 1 hour, 2 minutes and 3 seconds.
        QTest::addRow("just now") << 0LL << u"0秒"_qs;
        QTest::addRow("a part of a second is cut") << 59'999LL << u"59秒"_qs;
        QTest::addRow("a minute") << 60'000LL << u"1分0秒"_qs;
        QTest::addRow("an hour and a bit") << 3'723'000LL << u"1時間2分3秒"_qs;
        QTest::addRow("days drop the seconds") << (2 * 86400 + 3 * 3600 + 4 * 60 + 5) * 1000LL << u"2日3時間4分"_qs;
    }

    void duration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(UiTexts::duration(ms), text);
    }

    void graphScale_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("top");
        // The tops in these rows are 2, 5 or 10 times a power of ten, taken as the smallest one
        // not below the peak. The idle floor is 10,000.
        QTest::addRow("idle keeps a floor") << 0.0 << 10'000.0;
        QTest::addRow("exactly a step") << 2'000'000.0 << 2'000'000.0;
        QTest::addRow("just above a step") << 2'000'001.0 << 5'000'000.0;
        QTest::addRow("next power of ten") << 6'000'000.0 << 10'000'000.0;
        QTest::addRow("sent alone sets it") << -30'000.0 << 50'000.0; // negative: the rate is the sent one
    }

    void graphScale()
    {
        QFETCH(double, peak);
        QFETCH(double, top);
        RouteGraph graph;
        // For a negative peak the second field carries it while the first holds only 1000. The top
        // must therefore follow the larger of the two directions.
        const RouteFigures::Rate rate = peak < 0 ? RouteFigures::Rate{1000, -peak} : RouteFigures::Rate{peak, 0};
        // Only the middle sample carries a rate, and the empty samples around it must not lower
        // the top.
        graph.setHistory({{}, rate, {}});
        QCOMPARE(graph.scaleTop(), top);
    }

    // The window shows the figures, and samples them only while it is on screen.
    void statusWindowWatchesWhileShown()
    {
        // The lambdas capture these by reference, so later assignments are what the next sample
        // sees.
        qint64 now = 0;
        RouteFigures::Bytes bytes;
        StatusItem item(StatusImages::load(), u"東京サーバー01"_qs);
        auto* figures = new RouteFigures([&] { return bytes; }, [&] { return now; }, &item);
        item.setRouteFigures(figures);
        // Connected, lost and connected again counts as one reconnection, shown later as 再接続: 1回.
        figures->connectionChanged(ConnectionState::Connected, u"東京サーバー01"_qs);
        figures->connectionChanged(ConnectionState::Disconnected, {});
        figures->connectionChanged(ConnectionState::Connected, u"東京サーバー01"_qs);
        item.show();
        StatusWindow* window = item.statusWindow();
        QVERIFY(window);
        // Showing the item opens the window, and that starts the sampling timer.
        QVERIFY(figures->findChild<QTimer*>()->isActive());

        now += 1000;
        bytes = {1'500'000, 20'000};
        figures->sample();
        // The connection time is 1000 + 65,000 = 66,000 ms, formatted by the duration rule as
        // 1分6秒.
        now += 65'000;
        figures->sample();
        QCOMPARE(window->figureLines(), (QStringList{u"接続時間: 1分6秒"_qs, u"受信: 1.5 MB　送信: 20.0 KB"_qs,
                                                     u"速度: ↓750 KB/s　↑10.0 KB/s"_qs, u"再接続: 1回"_qs}));
        QCOMPARE(window->graph()->accessibleName(), u"通信速度のグラフ"_qs);
        // 1,500,000 bytes received in the first 1000 ms give the graph's peak of 1.5 MB/s.
        QVERIFY(window->graph()->accessibleDescription().contains(u"最大 1.5 MB/s"_qs));

        window->hide();
        QVERIFY(!figures->findChild<QTimer*>()->isActive());
        // The menu looks at the route too.
        item.menu()->aboutToShow();
        // An open menu keeps sampling going even while the window is hidden.
        QVERIFY(figures->findChild<QTimer*>()->isActive());
        item.menu()->aboutToHide();
        QVERIFY(!figures->findChild<QTimer*>()->isActive());
    }
};

// A QApplication is needed because the test builds widgets: the menu, the window and the graph.
QM_TEST_MAIN(TestRouteDisplay, QApplication)
#include "tst_routedisplay.moc"
