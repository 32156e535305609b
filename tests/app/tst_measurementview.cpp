#include "app/MeasurementView.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QProgressBar>

using namespace qm;

namespace {
SshServerList servers(int n)
{
    SshServerList out;
    for (int i = 0; i < n; ++i) {
        out.append(std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(i + 2), QStringLiteral("2022"),
                                               QStringLiteral("サーバー%1").arg(i + 1, 2, 10, QLatin1Char('0'))));
    }
    return out;
}
} // namespace

class TestMeasurementView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsFillAndFailedIsNamed()
    {
        MeasurementView view;
        const SshServerList list = servers(3);
        view.setServers(list);
        SshServer* a = list[0].get();
        SshServer* b = list[1].get();
        QCOMPARE(view.barPermille(a), 0);
        QCOMPARE(view.bar(a)->accessibleName(), u"サーバー01 の測定"_qs);
        QVERIFY(!view.overallBar()->accessibleName().isEmpty());

        view.setCopyProgress(a, 0.25);
        QCOMPARE(view.barPermille(a), 250);
        view.setCopyProgress(a, 0.1); // a late, smaller report does not pull the bar back
        QCOMPARE(view.barPermille(a), 250);
        view.setCopyProgress(a, std::numeric_limits<double>::quiet_NaN());
        view.setCopyProgress(a, 7.0);
        QCOMPARE(view.barPermille(a), 1000);
        view.setResult(a, true, 850.24);
        QCOMPARE(view.speedText(a), u"850.2 KB/s"_qs);

        // A relay that failed at once reads as failed, never as a speed of nothing.
        view.setResult(b, false, 0.0);
        QCOMPARE(view.speedText(b), u"失敗"_qs);
        QVERIFY(!view.bar(b)->isEnabled());
        QCOMPARE(view.speedText(list[2].get()), QString()); // still running

        // Unknown servers are ignored.
        SshServer stranger(u"127.0.0.99"_qs, u"22"_qs, u"x"_qs);
        view.setCopyProgress(&stranger, 0.5);
        view.setResult(&stranger, true, 1.0);
    }

    // Directory names are shown as text: markup in them formats nothing.
    void namesArePlainText()
    {
        MeasurementView view;
        const QString name = u"<b>R</b><img src=x>"_qs;
        view.setServers({std::make_shared<SshServer>(u"127.0.0.2"_qs, u"2022"_qs, name)});
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        QVERIFY(!labels.isEmpty());
        bool found = false;
        for (const QLabel* label : labels) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            found = found || label->text() == name;
        }
        QVERIFY(found);
    }

    // The overall scale follows the wait rule: most of the bar by the expected 11 s, full at 60 s.
    void overallScale_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("permille");
        QTest::newRow("start") << 0 << 0;
        QTest::newRow("half of the expected wait") << 5 << 386;
        QTest::newRow("expected end") << 11 << 850;
        QTest::newRow("slow copies") << 35 << 923;
        QTest::newRow("longest wait") << 60 << 1000;
        QTest::newRow("beyond") << 75 << 1000;
        QTest::newRow("nonsense") << -3 << 0;
    }
    void overallScale()
    {
        QFETCH(int, seconds);
        QFETCH(int, permille);
        MeasurementView view;
        view.setServers(servers(1));
        view.setElapsed(seconds);
        QCOMPARE(view.overallPermille(), permille);
    }

    // Two relays or twenty: the view keeps its height and the rows scroll.
    void steadySize()
    {
        MeasurementView few;
        few.setServers(servers(2));
        MeasurementView many;
        many.setServers(servers(20));
        few.show();
        many.show();
        QCOMPARE(many.sizeHint().height(), few.sizeHint().height());
        QCOMPARE(many.height(), few.height());
    }
};

QM_TEST_MAIN(TestMeasurementView, QApplication)
#include "tst_measurementview.moc"
