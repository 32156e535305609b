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

        // Unknown servers are ignored: every row stays as it was.
        view.setCopyProgress(list[2].get(), 0.4);
        SshServer stranger(u"127.0.0.99"_qs, u"22"_qs, u"x"_qs);
        view.setCopyProgress(&stranger, 0.5);
        view.setResult(&stranger, true, 1.0);
        QCOMPARE(view.barPermille(a), 1000);
        QCOMPARE(view.speedText(a), u"850.2 KB/s"_qs);
        QCOMPARE(view.speedText(b), u"失敗"_qs);
        QCOMPARE(view.barPermille(list[2].get()), 400);
        QCOMPARE(view.speedText(list[2].get()), QString());
        QVERIFY(view.bar(list[2].get())->isEnabled());
        QCOMPARE(view.barPermille(&stranger), -1); // no row of its own
        QCOMPARE(view.speedText(&stranger), QString());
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

    // The overall scale follows the wait rule: empty at the start, most of the bar by the expected
    // 11 s, full at the longest wait of 60 s and after, and never going back.
    void overallScale()
    {
        MeasurementView view;
        view.setServers(servers(1));
        auto at = [&view](int seconds) {
            view.setElapsed(seconds);
            return view.overallPermille();
        };
        QCOMPARE(at(0), 0);
        QCOMPARE(at(-3), 0);
        QVERIFY2(at(11) >= 750, qPrintable(QString::number(at(11))));
        QVERIFY2(at(10) < 1000 && at(59) < 1000, "full before the longest wait");
        QCOMPARE(at(60), 1000);
        QCOMPARE(at(75), 1000);
        int last = 0;
        for (int s = 0; s <= 75; ++s) {
            const int now = at(s);
            QVERIFY2(now >= last, qPrintable(QStringLiteral("%1 s: %2 after %3").arg(s).arg(now).arg(last)));
            last = now;
        }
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
