/*
 * Tests UserDefaults, a string store kept in an INI file. One test checks a write and re-read in a
 * new folder, that a key another writer added is kept, that a key stored as nothing is removed,
 * that the file is unreadable by group and others, and that no other file is left beside it.
 * Another test checks that a file that cannot be read is renamed aside with a log line giving the
 * reason, that a fresh file then takes its place, and that the old content is kept as it was. A
 * third test checks that a failed synchronize reports false and keeps the values in memory.
 */
#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"
#include "platform/UserDefaults.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

using namespace qm;
using qm::test::logText;

namespace {
// These are the two keys the tests store under. Rows in the INI file read back as these exact
// names.
const QString kLogin = QStringLiteral("quillmere.login");
const QString kRegion = QStringLiteral("quillmere.region");

// This returns true only when the file opened and every byte was written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, which no expected content here equals.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // init runs before every test slot, so the logger is set up before UserDefaults can log and
    // logText can read it back.
    void init() { QMLogger::initLogger(QMEnv::getQuillmereDir()); }

    void roundTrip()
    {
        QTemporaryDir dir;
        // The sub folder does not exist yet, and synchronize must create it.
        const QString path = dir.filePath(QStringLiteral("sub/Quillmere.ini"));
        {
            UserDefaults d(path);
            // A key that was never stored gives an empty optional.
            QVERIFY(!d.stringForKey(kLogin));
            // The leading and trailing spaces are stored as they are; the re-read below expects
            // them.
            d.setString(kLogin, QStringLiteral(" user@example "));
            d.setString(kRegion, QStringLiteral("日本（東京）"));
            // The block ends this object before QSettings opens the same file.
            QVERIFY(d.synchronize());
        }
        {
            // A key we do not know is kept; storing nothing removes a key.
            QSettings other(path, QSettings::IniFormat);
            // QSettings writes this value when it goes out of scope at the closing brace.
            other.setValue(QStringLiteral("other/key"), QStringLiteral("kept"));
        }
        UserDefaults d(path);
        QCOMPARE(d.stringForKey(kLogin), std::optional(QStringLiteral(" user@example ")));
        QCOMPARE(d.stringForKey(kRegion), std::optional(QStringLiteral("日本（東京）")));
        // Storing nullopt removes the key rather than keeping an empty value.
        d.setString(kRegion, std::nullopt);
        QVERIFY(d.synchronize());
        const QSettings plain(path, QSettings::IniFormat);
        QCOMPARE(plain.value(QStringLiteral("other/key")).toString(), QStringLiteral("kept"));
        QVERIFY(!plain.contains(kRegion));
        // Group and others must not be able to read the file.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        // Nothing but the file itself is left in its folder.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("Quillmere.ini")}));
    }

    void unreadableFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("why");
        // Each row gives the bytes placed at the path, whether a directory takes its place, and a
        // piece of the reason expected in the log.
        QTest::addRow("NUL bytes") << QByteArray("[General]\nquillmere.login=u") + QByteArray(3, '\0') + "\n"
                                   << false << "NUL bytes";
        QTest::addRow("not UTF-8") << QByteArray("[General]\nquillmere.login=\xff\xfe\x80\n") << false << "not UTF-8";
        // A value of 300 KiB makes the file larger than the store will read.
        QTest::addRow("too large") << QByteArray("[General]\nquillmere.login=") + QByteArray(300 * 1024, 'x') << false
                                   << "larger than";
        QTest::addRow("a directory in its place") << QByteArray() << true << "not a regular file";
    }

    void unreadableFileIsSetAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, directory);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quillmere.ini"));
        if (directory) {
            // mkpath of a child makes the settings path a non-empty directory.
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else {
            QVERIFY(writeBytes(path, bytes));
        }
        UserDefaults d(path);
        // The store starts empty instead of failing.
        QVERIFY(!d.stringForKey(kLogin));
        // The renamed entry matches this pattern, and there must be exactly one.
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("Quillmere.ini.unreadable-*")}, QDir::AllEntries);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        const QString log = logText();
        QVERIFY2(log.contains(QStringLiteral("The settings file ") + path + QStringLiteral(" could not be read (")),
                 qPrintable(log));
        QVERIFY(log.contains(why));
        QVERIFY(log.contains(QStringLiteral("it was set aside as ") + asidePath));

        // After the rename, a new file can be written at the original path and read back by a new
        // UserDefaults.
        d.setString(kLogin, QStringLiteral("fresh"));
        QVERIFY(d.synchronize());
        QCOMPARE(UserDefaults(path).stringForKey(kLogin), std::optional(QStringLiteral("fresh")));
        // What was there is kept as it was.
        if (directory) {
            QVERIFY(QFileInfo::exists(asidePath + QStringLiteral("/inside")));
        } else {
            // The set-aside file holds exactly the original bytes.
            QCOMPARE(readBytes(asidePath), bytes);
        }
    }

    // A failed write reports failure and leaves no partial file; the values stay for a later try.
    void failedWriteIsReported()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeBytes(blocker, "not a folder"));
        // The folder of this path is a regular file, so no settings file can be made there.
        UserDefaults d(blocker + QStringLiteral("/Quillmere.ini"));
        d.setString(kLogin, QStringLiteral("u"));
        QVERIFY(!d.synchronize());
        // The failed write left the blocking file untouched.
        QCOMPARE(readBytes(blocker), QByteArray("not a folder"));
        // The value is still held in memory for a later synchronize.
        QCOMPARE(d.stringForKey(kLogin), std::optional(QStringLiteral("u")));
    }
};

// The slots run under a QCoreApplication.
QM_TEST_MAIN(TestUserDefaults, QCoreApplication)
#include "tst_userdefaults.moc"
