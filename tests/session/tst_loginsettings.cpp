// What an end of the application writes: only what the window really held. Runs without a
// keyring, so every keyring write that is tried leaves its failure line in the log.
#include "diagnostics/QMEnv.h"
#include "platform/PasswordStore.h"
#include "platform/QMLogger.h"
#include "platform/UserDefaults.h"
#include "session/LoginSettings.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

// Checks which login settings a save writes back, one data row at a time. Each row starts from a
// settings file that already holds the login "old" and the region 香港, then saves the values the
// window held: a new login id, and a region and a password only where the row gives them. Once the
// completion callback has run, the test rereads the file and compares the stored login and region.
// It also looks for the keyring line logged since the save began.
class TestLoginSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Without a session bus address there is no keyring to reach, so every keyring write that
        // is tried fails and logs its line.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QMLogger::initLogger(QMEnv::getQuillmereDir());
    }

    void save_data()
    {
        QTest::addColumn<bool>("box");
        QTest::addColumn<QString>("region");   // null: the pop-up never showed the regions
        QTest::addColumn<QString>("password"); // null: neither read from the keyring nor typed
        QTest::addColumn<QString>("storedLogin");
        QTest::addColumn<QString>("storedRegion");
        QTest::addColumn<QString>("keyringWrite"); // the log line of the tried write, or empty
        const QString notSaved = QStringLiteral("The password was not saved");
        // The region was never set, so the stored 香港 stays while the login becomes "new", and no
        // password line is logged.
        QTest::addRow("ended while the directory and the keyring load") << true << QString() << QString() << "new"
                                                                        << "香港" << QString();
        QTest::addRow("region shown and password typed")
            << true << QStringLiteral("東京") << QStringLiteral("pw") << "new"
            << "東京" << notSaved;
        // An empty string is still a set password, unlike a null one, so a keyring write is tried.
        QTest::addRow("an empty field the keyring filled with nothing")
            << true << QStringLiteral("東京") << QStringLiteral("") << "new"
            << "東京" << notSaved;
        // With the box off, both keys read back as empty strings and removing the saved password
        // is tried.
        QTest::addRow("box off removes everything") << false << QString() << QString() << ""
                                                    << "" << QStringLiteral("The saved password could not be removed");
    }

    void save()
    {
        QFETCH(bool, box);
        QFETCH(QString, region);
        QFETCH(QString, password);
        QFETCH(QString, storedLogin);
        QFETCH(QString, storedRegion);
        QFETCH(QString, keyringWrite);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.ini")));
        defaults.setString(LoginSettings::LOGIN_KEY, QStringLiteral("old"));
        defaults.setString(LoginSettings::REGION_KEY, QStringLiteral("香港"));
        PasswordStore passwords(nullptr, 2000);
        LoginSettings settings(&defaults, &passwords);

        LoginSettings::Values values;
        values.save = box;
        values.loginId = QStringLiteral("new");
        // A null QString leaves the field unset; an empty one sets it.
        if (!region.isNull()) {
            values.region = region;
        }
        if (!password.isNull()) {
            values.password = password;
        }
        // Only log text written after this point counts for this row.
        const qsizetype logStart = logText().size();
        bool done = false;
        settings.save(values, [&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);

        UserDefaults reread(dir.filePath(QStringLiteral("settings.ini")));
        QCOMPARE(reread.stringForKey(LoginSettings::LOGIN_KEY), std::optional(storedLogin));
        QCOMPARE(reread.stringForKey(LoginSettings::REGION_KEY), std::optional(storedRegion));
        const QString log = logText().mid(logStart);
        if (keyringWrite.isEmpty()) {
            // With no write expected, the row's log must not mention a password at all.
            QVERIFY2(!log.contains(QStringLiteral("password")), qPrintable(log));
        } else {
            QVERIFY2(log.contains(keyringWrite), qPrintable(log));
        }
    }
};

QM_TEST_MAIN(TestLoginSettings, QCoreApplication)
#include "tst_loginsettings.moc"
