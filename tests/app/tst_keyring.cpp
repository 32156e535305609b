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
            h.window.ui().textFieldId->setText(QStringLiteral("alice"));
            h.window.ui().textFieldPassword->setText(QStringLiteral("p&ss word"));
            h.window.ui().checkboxSaveLogin->setChecked(true);
            h.delegate->terminateTasks();
            QTRY_COMPARE_WITH_TIMEOUT(h.quits, 1, 10000);
            QCOMPARE(logText().contains(QStringLiteral("The password was not saved")), !m_keyring);
            QVERIFY(!logText().contains(QStringLiteral("p&ss word")));
        }
        Harness again(settings, unreachable());
        QVERIFY(again.start());
        QCOMPARE(again.window.ui().textFieldId->text(), QStringLiteral("alice"));
        const QString expected = m_keyring ? QStringLiteral("p&ss word") : QString();
        QTRY_COMPARE_WITH_TIMEOUT(again.window.ui().textFieldPassword->text(), expected, 5000);

        // With the box off the saved password is removed.
        again.window.ui().checkboxSaveLogin->setChecked(false);
        again.delegate->terminateTasks();
        QTRY_COMPARE_WITH_TIMEOUT(again.quits, 1, 10000);
        Harness third(settings, unreachable());
        QVERIFY(third.start());
        QTest::qWait(300);
        QCOMPARE(third.window.ui().textFieldPassword->text(), QString());
    }

private:
    bool m_keyring = false;
};

QM_TEST_MAIN(TestKeyring, QApplication)
#include "tst_keyring.moc"
