#include "platform/DesktopNotifier.h"
#include "platform/NoticeThrottle.h"
#include "platform/UserDefaults.h"
#include "support/PrivateBus.h"
#include "support/StandInNotifications.h"
#include "support/TestMain.h"
#include "ui/UiTexts.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;
using qm::test::PrivateBus;
using qm::test::StandInNotifications;

namespace {
// Short aliases keep the long event rows below readable.
constexpr auto Lost = NoticeKind::ConnectionLost;
constexpr auto Back = NoticeKind::Connected;
constexpr auto NetLost = NoticeKind::NetworkLost;
constexpr auto NetBack = NoticeKind::NetworkBack;
} // namespace

// QTest data columns need a type known to QMetaType, so the list of kinds must be declared before
// throttle_data can add it as a column.
Q_DECLARE_METATYPE(QList<NoticeKind>)
using Times = QList<qint64>;

class TestNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void throttle_data()
    {
        // The three columns are read in step: kinds[i] is admitted at at[i] and gives shown[i].
        QTest::addColumn<QList<NoticeKind>>("kinds");
        QTest::addColumn<Times>("at");
        // The string is compared whole, so its length must match both lists.
        QTest::addColumn<QString>("shown"); // one character per event: y shown, n held back
        // Interval 1000 ms throughout.
        QTest::newRow("first connect, loss, reconnect all shown")
            << QList<NoticeKind>{Back, Lost, Back} << Times{0, 100, 200} << u"yyy"_qs;
        // Back at 0, Lost at 10 and Back at 20 pass as the connect and one loss/back pair. Every
        // later flap up to 80 ms falls inside the 1000 ms interval and is held.
        QTest::newRow("flapping link: one pair, then silence")
            << QList<NoticeKind>{Back, Lost, Back, Lost, Back, Lost, Back, Lost, Back}
            << Times{0, 10, 20, 30, 40, 50, 60, 70, 80} << u"yyynnnnnn"_qs;
        // NetLost at 0 and NetBack at 10 pass. The three flaps after them, up to 40 ms, are held.
        QTest::newRow("flapping network likewise") << QList<NoticeKind>{NetLost, NetBack, NetLost, NetBack, NetLost}
                                                   << Times{0, 10, 20, 30, 40} << u"yynnn"_qs;
        // The pair at 1500 and 1510 comes more than 1000 ms after the pair at 0 and 10, so it is
        // shown again.
        QTest::newRow("after the interval the link speaks again")
            << QList<NoticeKind>{Lost, Back, Lost, Back} << Times{0, 10, 1500, 1510} << u"yyyy"_qs;
        // The second Back at 500 ms is still inside the interval after the first one at 0.
        QTest::newRow("a switch of server soon after connecting is quiet")
            << QList<NoticeKind>{Back, Back} << Times{0, 500} << u"yn"_qs;
        QTest::newRow("network back without a shown loss is quiet within the interval")
            << QList<NoticeKind>{NetBack, NetBack} << Times{0, 10} << u"yn"_qs;
        // All four rows pass, although the four notices are 1 ms apart and the first two are of
        // the same kind.
        QTest::newRow("what the user asked for always passes")
            << QList<NoticeKind>{NoticeKind::SpeedCheckDone, NoticeKind::SpeedCheckDone, NoticeKind::LogSent,
                                 NoticeKind::LogNotSent}
            << Times{0, 1, 2, 3} << u"yyyy"_qs;
    }
    // Only the stamps given here count as time, so the test never waits and gives the same answer
    // on every run.
    void throttle()
    {
        QFETCH(QList<NoticeKind>, kinds);
        QFETCH(Times, at);
        QFETCH(QString, shown);
        // The interval is 1000 ms, as every row in throttle_data assumes.
        NoticeThrottle throttle(1000);
        QString got;
        for (int i = 0; i < kinds.size(); ++i) {
            // Each answer adds y or n, building the same shape as the expected column.
            got += throttle.admit(kinds[i], at[i]) ? u'y' : u'n';
        }
        QCOMPARE(got, shown);
    }

    // A loss held back while the link stays down is told late, once; one answered by a "back" is not.
    void heldBackLossComesDue()
    {
        // The first two notices pass. The loss at 20 then falls inside the interval and is kept
        // pending.
        NoticeThrottle throttle(1000);
        QVERIFY(throttle.admit(Lost, 0));
        QVERIFY(throttle.admit(Back, 10));
        QVERIFY(!throttle.admit(Lost, 20));
        // The held loss is due at 1000 ms, not at 1020 ms as it would be if its own stamp at 20
        // started the interval.
        QCOMPARE(throttle.nextDueMs(), 1000);
        // At 999 ms the loss is not due yet, so nothing is handed out.
        QVERIFY(throttle.takeDue(999).isEmpty());
        // At exactly the due time the pending loss is handed out.
        QCOMPARE(throttle.takeDue(1000), QList<NoticeKind>{Lost});
        // A taken loss is gone, so even a much later call yields nothing.
        QVERIFY(throttle.takeDue(5000).isEmpty());
        // -1 means nothing is pending any more.
        QCOMPARE(throttle.nextDueMs(), -1);

        // This is the same start as above, but this time a Back at 30 answers the held loss.
        NoticeThrottle answered(1000);
        answered.admit(Lost, 0);
        answered.admit(Back, 10);
        answered.admit(Lost, 20);
        // The answering Back is held too, and it clears the pending loss so that nothing comes
        // due.
        QVERIFY(!answered.admit(Back, 30));
        QVERIFY(answered.takeDue(5000).isEmpty());
    }

    // Through a notification service on a private bus: texts as received, fifty flaps give one pair,
    // and the "back" bubble replaces the "lost" one.
    void throughService()
    {
        // The test starts its own bus daemon, so no desktop session is needed.
        PrivateBus bus;
        QVERIFY2(bus.isUp(), "dbus-daemon did not start");
        StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(QStringLiteral("service"))));

        // 60000 ms, against 300 ms in lateLossReachesService, keeps the held loss from coming due
        // while this test is running.
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")), 60000);

        notifier.setTexts(&UiTexts::notice);
        bool fellBack = false;
        // The lambda only sets a flag: with a service on the bus, the fallback must never be
        // reached (checked at the end).
        notifier.setFallback([&](const NoticeText&) { fellBack = true; });
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
        // notify returns true when it accepts the notice. The delivery is asynchronous, hence QTRY
        // below.
        QVERIFY(notifier.notify(NoticeKind::Connected, u"東京サーバー01"_qs));
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(service.calls().size(), 1);
        // This first call's id is what later link bubbles must point back at.
        const auto first = service.calls().at(0);
        QCOMPARE(first.appName, u"Quillmere"_qs);
        QCOMPARE(first.summary, u"接続しました"_qs);
        QCOMPARE(first.body, u"中継サーバー「東京サーバー01」に接続しました。"_qs);

        // There are a hundred notices here, but only the first loss and the first back fall
        // outside the throttle, giving three calls in all.
        for (int i = 0; i < 50; ++i) {
            notifier.notify(NoticeKind::ConnectionLost);
            notifier.notify(NoticeKind::Connected, u"東京サーバー01"_qs);
        }
        QTRY_COMPARE(service.calls().size(), 3);
        // The pause lets any late call arrive, so the count below proves no more were sent.
        QTest::qWait(200);
        QCOMPARE(service.calls().size(), 3);
        QCOMPARE(service.calls().at(1).summary, u"接続が切れました"_qs);
        // Both the lost and the back bubble carry the first bubble's id, so the service updates
        // one bubble in place.
        QCOMPARE(service.calls().at(1).replacesId, first.id);
        QCOMPARE(service.calls().at(2).replacesId, first.id);

        // User-asked notices are independent of the link's bubble.
        QVERIFY(notifier.notify(NoticeKind::SpeedCheckDone));
        QTRY_COMPARE(service.calls().size(), 4);
        // A replaces id of 0 asks the service for a new bubble, so this notice stands beside the
        // link's bubble.
        QCOMPARE(service.calls().at(3).replacesId, 0u);
        QVERIFY(!fellBack);
    }

    // The body is markup to a notification server: a directory's relay name cannot format it.
    void relayNameIsEscapedInTheBody()
    {
        PrivateBus bus;
        QVERIFY2(bus.isUp(), "dbus-daemon did not start");
        StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(QStringLiteral("service"))));
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")), 60000);
        notifier.setTexts(&UiTexts::notice);
        // The name holds tags, an ampersand and quotes, to cover each character that is escaped
        // below.
        QVERIFY(notifier.notify(NoticeKind::Connected, u"<b>R</b> & <a href=\"x\">"_qs));
        QTRY_COMPARE(service.calls().size(), 1);
        // Each markup character comes out as an entity, while the surrounding text around the name
        // stays unescaped.
        QCOMPARE(service.calls().at(0).body,
                 u"中継サーバー「&lt;b&gt;R&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;」に接続しました。"_qs);
    }

    void lateLossReachesService()
    {
        PrivateBus bus;
        QVERIFY(bus.isUp());
        StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(QStringLiteral("service"))));
        // A 300 ms interval lets the held loss come due well within QTRY's default wait.
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")), 300);
        notifier.setTexts(&UiTexts::notice);
        notifier.notify(NoticeKind::NetworkLost);
        notifier.notify(NoticeKind::NetworkBack);
        notifier.notify(NoticeKind::NetworkLost); // held back; the network stays down
        // The third call can only be the held NetworkLost handed out once its interval ran out.
        QTRY_COMPARE(service.calls().size(), 3);
        QCOMPARE(service.calls().at(2).summary, u"ネットワークに接続できません"_qs);
    }

    void fallbackWithoutService()
    {
        PrivateBus bus;
        QVERIFY(bus.isUp());
        // No service name is registered on this bus, so calls to it fail.
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
        notifier.setTexts(&UiTexts::notice);
        QList<NoticeText> tray;
        notifier.setFallback([&](const NoticeText& text) { tray.append(text); });
        QVERIFY(notifier.notify(NoticeKind::LogNotSent));
        // The fallback is reached only after the failed bus call returns, which is why QTRY is
        // used.
        QTRY_COMPARE(tray.size(), 1);
        QCOMPARE(tray.at(0).summary, u"送付失敗"_qs);

        // No bus at all: straight to the fallback.
        DesktopNotifier busless(QDBusConnection(QStringLiteral("never-connected")));
        busless.setTexts(&UiTexts::notice);
        busless.setFallback([&](const NoticeText& text) { tray.append(text); });
        busless.notify(NoticeKind::LogSent);
        // Compared at once, without QTRY: with no bus the fallback runs inside notify itself.
        QCOMPARE(tray.size(), 2);
    }

    void switchedOff()
    {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("s.conf")));
        // A new file has no value for the key, and that reads as enabled.
        QVERIFY(DesktopNotifier::enabledIn(defaults)); // on unless switched off
        // Each of these spellings, including the mixed-case No, switches notices off.
        for (const char* off : {"off", "0", "false", "No"}) {
            defaults.setString(DesktopNotifier::settingsKey(), QString::fromLatin1(off));
            QVERIFY2(!DesktopNotifier::enabledIn(defaults), off);
        }
        defaults.setString(DesktopNotifier::settingsKey(), u"on"_qs);
        QVERIFY(DesktopNotifier::enabledIn(defaults));

        PrivateBus bus;
        QVERIFY(bus.isUp());
        StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(QStringLiteral("service"))));
        DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
        notifier.setTexts(&UiTexts::notice);
        // While disabled, notify refuses and sends nothing; the single call checked below is the
        // NetworkLost sent after re-enabling.
        notifier.setEnabled(false);
        QVERIFY(!notifier.notify(NoticeKind::Connected, u"x"_qs));
        notifier.setEnabled(true);
        QVERIFY(notifier.notify(NoticeKind::NetworkLost));
        QTRY_COMPARE(service.calls().size(), 1);
        QCOMPARE(service.calls().at(0).summary, u"ネットワークに接続できません"_qs);
    }
};

// QTRY, qWait and the bus replies all need the QCoreApplication event loop that runs these slots.
QM_TEST_MAIN(TestNotifier, QCoreApplication)
#include "tst_notifier.moc"
