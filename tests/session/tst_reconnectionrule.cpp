/*
 * Checks ReconnectionRule's answer for each loss count against a limit of 10000. The first three
 * losses reconnect at once, later ones up to the limit wait an interval, and any past the limit
 * stop.
 */
#include "session/ReconnectionRule.h"
#include "support/TestMain.h"

using namespace qm;
using Action = ReconnectionRule::Action;

class TestReconnectionRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void after_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("action");
        QTest::addRow("first loss") << 1 << int(Action::Now);
        QTest::addRow("third loss") << 3 << int(Action::Now);
        QTest::addRow("fourth loss waits") << 4 << int(Action::AfterInterval);
        QTest::addRow("last allowed") << 10000 << int(Action::AfterInterval);
        QTest::addRow("past the limit") << 10001 << int(Action::Stop);
    }

    void after()
    {
        QFETCH(int, attempt);
        QFETCH(int, action);
        // The expected action is held as an int in the data table, so the enum is cast to int
        // before comparing.
        QCOMPARE(int(ReconnectionRule(10000).after(attempt)), action);
    }
};

QM_TEST_MAIN(TestReconnectionRule, QCoreApplication)
#include "tst_reconnectionrule.moc"
