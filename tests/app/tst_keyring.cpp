#include "app/AppHarness.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

// Runs twice: under a private bus with gnome-keyring (QM_EXPECT_KEYRING=1) and with no bus at all.
class TestKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_keyring = qEnvironmentVariableIsSet("QM_EXPECT_KEYRING");
        if (!m_keyring) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qunsetenv("DISPLAY");
        }
    }

    void savedPasswordRoundTrip()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        {
            Harness h(settings, unreachable());
            QVERIFY(h.start());
            h.idField()->setText(QStringLiteral("alice"));
            QTest::keyClicks(h.passwordField(), QStringLiteral("p&ss word"));
            h.chooseRegion(3);
            h.saveBox()->setChecked(true);
            h.delegate->terminateTasks();
            QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 10000);
            QCOMPARE(logText().contains(QStringLiteral("The password was not saved")), !m_keyring);
            QVERIFY(!logText().contains(QStringLiteral("p&ss word")));
        }
        const QString expected = m_keyring ? QStringLiteral("p&ss word") : QString();
        expectSaved(settings, expected);

        // Ended before the keyring and the directory answered: the window held neither the saved
        // password nor the regions, so both stay as stored.
        {
            Harness early(settings, unreachable());
            early.delegate->applicationDidFinishLaunching();
            early.delegate->terminateTasks();
            QTRY_COMPARE_WITH_TIMEOUT(early.quits, 1, 10000);
        }
        expectSaved(settings, expected);

        // With the box off the saved password is removed.
        {
            Harness again(settings, unreachable());
            QVERIFY(again.start());
            again.saveBox()->setChecked(false);
            again.delegate->terminateTasks();
            QTRY_COMPARE_WITH_TIMEOUT(again.quits, 1, 10000);
        }
        Harness third(settings, unreachable());
        QSignalSpy read(third.delegate, &AppDelegate::savedPasswordRead);
        QVERIFY(third.start());
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 10000);
        QCOMPARE(third.passwordField()->text(), QString());
    }

private:
    // A fresh start shows the saved id, region and (once the keyring has answered) password.
    static void expectSaved(const QString& settings, const QString& password)
    {
        Harness h(settings, unreachable());
        QSignalSpy read(h.delegate, &AppDelegate::savedPasswordRead);
        QVERIFY(h.start());
        QCOMPARE(h.idField()->text(), QStringLiteral("alice"));
        QCOMPARE(h.popup()->currentIndex(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 10000);
        QCOMPARE(h.passwordField()->text(), password);
        h.delegate->terminateTasks();
        QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 10000);
    }

    bool m_keyring = false;
};

QM_TEST_MAIN(TestKeyring, QApplication)
#include "tst_keyring.moc"
