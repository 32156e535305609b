/*
 * Drives RouteFigures through scripted steps against a fake byte meter and a clock moved by hand,
 * so every figure can be checked exactly. The run helper turns each step string into a clock move,
 * a byte count, a sample, a connection-state change or a watch call. Tunnel rows then check the
 * relay name, the connected time and the reconnection count. Traffic rows check the smoothed
 * rates, the graph history and the byte totals. A last test checks that sampling runs while any
 * watcher remains.
 */
#include "session/RouteFigures.h"
#include "support/TestMain.h"

#include <QTimer>

using namespace qm;

namespace {
// A meter and a clock the test moves by hand.
struct FakeRoute {
    // Cases move the clock only by relative steps, so only differences from this starting value
    // matter.
    qint64 now = 1'000'000;
    // Cumulative counters: steps only add to them, and figures reads them through the lambda given
    // to its constructor.
    RouteFigures::Bytes bytes;
};

// One step of a case: "+MS" moves the clock, "in N" / "out N" count bytes, "tick" samples,
// "ticks N BYTES" is N one-second samples that each received BYTES, "up NAME" completes a tunnel,
// "lost" and "switch" are the states Disconnected and Connecting, "watch" / "unwatch".
void run(FakeRoute& route, RouteFigures& figures, const QStringList& steps)
{
    for (const QString& step : steps) {
        // Words are split on single spaces, so "ticks 130 1000" gives word[1] = 130 samples and
        // word[2] = 1000 bytes each.
        const QStringList word = step.split(QLatin1Char(' '));
        // This is tested first because "+5000" has no verb word: everything after the plus is the
        // milliseconds.
        if (step.startsWith(QLatin1Char('+'))) {
            route.now += step.mid(1).toLongLong();
        } else if (word[0] == u"in"_qs) {
            route.bytes.received += word[1].toULongLong();
        } else if (word[0] == u"out"_qs) {
            route.bytes.sent += word[1].toULongLong();
        } else if (step == u"tick"_qs) {
            figures.sample();
        } else if (word[0] == u"ticks"_qs) {
            // Each pass moves the clock one second and adds bytes before sampling, so each sample
            // sees exactly that second's bytes; "ticks 2 0" then "ticks 1 3000" gives rates 0, 0
            // and 3000.
            for (int i = 0; i < word[1].toInt(); ++i) {
                route.now += 1000;
                route.bytes.received += word[2].toULongLong();
                figures.sample();
            }
        } else if (word[0] == u"up"_qs) {
            // Only Connected carries a relay name; the other states pass an empty one, and the
            // rows expect relayName to keep the last completed tunnel's.
            figures.connectionChanged(ConnectionState::Connected, word[1]);
        } else if (step == u"lost"_qs) {
            figures.connectionChanged(ConnectionState::Disconnected, {});
        } else if (step == u"switch"_qs) {
            figures.connectionChanged(ConnectionState::Connecting, {});
        } else if (step == u"watch"_qs) {
            figures.watch();
        } else if (step == u"unwatch"_qs) {
            figures.unwatch();
        } else {
            // A misspelled step fails the test instead of being skipped, and QFAIL returns from
            // run, so no later step runs.
            QFAIL(qPrintable(u"unknown step "_qs + step));
        }
    }
}
} // namespace

class TestRouteFigures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tunnel_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("relay");
        QTest::addColumn<qint64>("connectedForMs"); // -1: not connected
        QTest::addColumn<int>("reconnections");
        // A first tunnel counts no reconnection.
        QTest::addRow("first tunnel is no reconnection")
            << QStringList{u"up 東京01"_qs, u"+5000"_qs} << u"東京01"_qs << 5000LL << 0;
        // A loss followed by a new tunnel counts one reconnection, and the connected time covers
        // only the 1000 ms after the second up, not the 9000 before the loss.
        QTest::addRow("tunnel after a loss counts, the clock restarts")
            << QStringList{u"up A"_qs, u"+9000"_qs, u"lost"_qs, u"+2000"_qs, u"up A"_qs, u"+1000"_qs} << u"A"_qs
            << 1000LL << 1;
        // A Connecting switch between two tunnels is a relay the user picked, not a reconnection;
        // with no clock step the connected time is 0.
        QTest::addRow("relay picked by the user is none")
            << QStringList{u"up A"_qs, u"switch"_qs, u"up B"_qs} << u"B"_qs << 0LL << 0;
        QTest::addRow("picked relay that is lost before it completes")
            << QStringList{u"up A"_qs, u"switch"_qs, u"lost"_qs, u"up B"_qs} << u"B"_qs << 0LL << 1;
        // Repeated losses before the next completed tunnel add one reconnection, not two.
        QTest::addRow("several losses before one tunnel count once")
            << QStringList{u"up A"_qs, u"lost"_qs, u"lost"_qs, u"switch"_qs, u"up A"_qs} << u"A"_qs << 0LL << 1;
        QTest::addRow("losses before the first tunnel")
            << QStringList{u"lost"_qs, u"switch"_qs, u"up A"_qs} << u"A"_qs << 0LL << 0;
        QTest::addRow("not connected while the tunnel is replaced")
            << QStringList{u"up A"_qs, u"+3000"_qs, u"lost"_qs} << u"A"_qs << -1LL << 0;
        QTest::addRow("three reconnections")
            << QStringList{u"up A"_qs, u"lost"_qs, u"up A"_qs, u"lost"_qs, u"up A"_qs, u"lost"_qs, u"up A"_qs}
            << u"A"_qs << 0LL << 3;
    }

    void tunnel()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, relay);
        QFETCH(qint64, connectedForMs);
        QFETCH(int, reconnections);
        FakeRoute route;
        // Both lambdas read the same FakeRoute that run changes, so figures sees the scripted
        // bytes and time.
        RouteFigures figures([&route] { return route.bytes; }, [&route] { return route.now; });
        run(route, figures, steps);
        QCOMPARE(figures.relayName(), relay);
        QCOMPARE(figures.connectedForMs().value_or(-1), connectedForMs);
        QCOMPARE(figures.reconnections(), reconnections);
    }

    void traffic_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<double>("receivedRate"); // the smoothed figure shown; -1: none
        QTest::addColumn<double>("sentRate");
        QTest::addColumn<int>("historySize");
        QTest::addColumn<double>("latest"); // the graph's newest point, both ways
        QTest::addColumn<quint64>("received");
        // Watching takes its first sample only as a baseline: the 5000 bytes already counted give
        // no rate and no history point, though bytes() reports them.
        QTest::addRow("first sample is only a baseline")
            << QStringList{u"in 5000"_qs, u"watch"_qs} << -1.0 << -1.0 << 0 << -1.0 << quint64(5000);
        QTest::addRow("one second, both ways")
            << QStringList{u"watch"_qs, u"+1000"_qs, u"in 1500"_qs, u"out 300"_qs, u"tick"_qs} << 1500.0 << 300.0 << 1
            << 1800.0 << quint64(1500);
        // 3000 bytes over 2000 ms gives 1500 per second, not 3000 for the tick.
        QTest::addRow("a late tick divides by the time that passed")
            << QStringList{u"watch"_qs, u"+2000"_qs, u"in 3000"_qs, u"tick"_qs} << 1500.0 << 0.0 << 1 << 1500.0
            << quint64(3000);
        // The samples are 9000, 3000, 3000 and 3000. The shown rate averages only the last three,
        // giving 3000, while the history keeps all four.
        QTest::addRow("the figure is the mean of the last three")
            << QStringList{u"watch"_qs, u"ticks 1 9000"_qs, u"ticks 3 3000"_qs} << 3000.0 << 0.0 << 4 << 3000.0
            << quint64(18000);
        QTest::addRow("a burst is smoothed") << QStringList{u"watch"_qs, u"ticks 2 0"_qs, u"ticks 1 3000"_qs} << 1000.0
                                             << 0.0 << 3 << 3000.0 << quint64(3000);
        // 130 one-second samples leave only the newest 120 in the history.
        QTest::addRow("two minutes are kept")
            << QStringList{u"watch"_qs, u"ticks 130 1000"_qs} << 1000.0 << 0.0 << 120 << 1000.0 << quint64(130000);
        // A 60 s gap while unwatched drops the history and the rate, and the re-watch sample is a
        // new baseline; bytes still total 5000 + 90000.
        QTest::addRow("a long pause starts the graph afresh")
            << QStringList{u"watch"_qs, u"ticks 5 1000"_qs, u"unwatch"_qs, u"+60000"_qs, u"in 90000"_qs, u"watch"_qs}
            << -1.0 << -1.0 << 0 << -1.0 << quint64(95000);
        // Five seconds after unwatching there is no current rate, while the three history points
        // remain.
        QTest::addRow("an old rate is no current one")
            << QStringList{u"watch"_qs, u"ticks 3 1000"_qs, u"unwatch"_qs, u"+5000"_qs} << -1.0 << -1.0 << 3 << 1000.0
            << quint64(3000);
        // A tunnel change reads the meter even without watching, so bytes() shows 4000 with no
        // rate or history.
        QTest::addRow("a change of the tunnel reads the bytes")
            << QStringList{u"in 4000"_qs, u"out 10"_qs, u"up A"_qs} << -1.0 << -1.0 << 0 << -1.0 << quint64(4000);
        // After a one-second gap the re-watch sample adds a sixth point at 1000 bytes per second
        // to the kept graph.
        QTest::addRow("a blink keeps it")
            << QStringList{u"watch"_qs, u"ticks 5 1000"_qs, u"unwatch"_qs, u"+1000"_qs, u"in 1000"_qs, u"watch"_qs}
            << 1000.0 << 0.0 << 6 << 1000.0 << quint64(6000);
    }

    void traffic()
    {
        QFETCH(QStringList, steps);
        QFETCH(double, receivedRate);
        QFETCH(double, sentRate);
        QFETCH(int, historySize);
        QFETCH(double, latest);
        QFETCH(quint64, received);
        FakeRoute route;
        RouteFigures figures([&route] { return route.bytes; }, [&route] { return route.now; });
        run(route, figures, steps);
        // The throughput is empty exactly when the row's rate is -1, and value_or with -1 lets one
        // comparison cover both cases.
        QCOMPARE(figures.throughput().has_value(), receivedRate >= 0);
        QCOMPARE(figures.throughput().value_or(RouteFigures::Rate{-1, -1}).received, receivedRate);
        QCOMPARE(figures.throughput().value_or(RouteFigures::Rate{-1, -1}).sent, sentRate);
        QCOMPARE(int(figures.history().size()), historySize);
        // total() of the newest point sums both ways: 1500 in plus 300 out gives 1800 in the "one
        // second" row.
        QCOMPARE(figures.history().empty() ? -1.0 : figures.history().back().total(), latest);
        QCOMPARE(figures.bytes().received, received);
    }

    // The window and the tooltip watch independently: sampling runs until the last one stops.
    void timerRunsWhileAnyoneWatches()
    {
        RouteFigures figures([] { return RouteFigures::Bytes{}; });
        // The sampling timer is found among the object's children.
        auto* timer = figures.findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        // Two watches need two unwatches: the timer stays active after the first one.
        figures.watch();
        figures.watch();
        figures.unwatch();
        QVERIFY(timer->isActive());
        figures.unwatch();
        QVERIFY(!timer->isActive());
        figures.unwatch(); // one too many must not make the next watch a no-op
        figures.watch();
        QVERIFY(timer->isActive());
    }
};

QM_TEST_MAIN(TestRouteFigures, QCoreApplication)
#include "tst_routefigures.moc"
