// Where the program looks for its launchers, its deployment file and Qt's Japanese texts.
#include "app/QtTranslations.h"
#include "platform/DeploymentFile.h"
#include "platform/ResourceDir.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qm;

namespace {
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

class TestInstallLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { qunsetenv("QUILLMERE_RESOURCE_DIR"); }

    void launchersFoundFromTheExecutable()
    {
        QTemporaryDir root;
        const QString bin = root.filePath(QStringLiteral("usr/bin"));
        QDir().mkpath(bin);
        // A build tree: nothing under ../lib/quillmere, the launchers beside the executable.
        QCOMPARE(ResourceDir::forExecutableDir(bin), bin);
        touch(root.filePath(QStringLiteral("usr/lib/quillmere/radu")));
        QCOMPARE(ResourceDir::forExecutableDir(bin), root.filePath(QStringLiteral("usr/lib/quillmere")));
        // The development override wins over both.
        qputenv("QUILLMERE_RESOURCE_DIR", root.path().toUtf8());
        QCOMPARE(ResourceDir::file(QStringLiteral("zazi")), root.filePath(QStringLiteral("zazi")));
    }

    void deploymentFileLayers()
    {
        const QString user = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/quillmere/service.ini");
        QFile::remove(user);
        const QString system = QFileInfo::exists(QStringLiteral("/etc/quillmere/service.ini"))
                                   ? QStringLiteral("/etc/quillmere/service.ini")
                                   : QCoreApplication::applicationDirPath() + QStringLiteral("/service.ini");
        QCOMPARE(DeploymentFile::layers().user, QString());

        // The user's own file lies over the system's, which is still read.
        touch(user);
        QCOMPARE(DeploymentFile::layers().user, user);
        QCOMPARE(DeploymentFile::layers().system, QFileInfo::exists(system) ? system : QString());

        // The development directory is the only place looked at, even without a file in it: a test
        // must never read the machine's or the user's file.
        QTemporaryDir res;
        qputenv("QUILLMERE_RESOURCE_DIR", res.path().toUtf8());
        QCOMPARE(DeploymentFile::layers().system, QString());
        QCOMPARE(DeploymentFile::layers().user, QString());
        touch(res.filePath(QStringLiteral("service.ini")));
        QCOMPARE(DeploymentFile::layers().system, res.filePath(QStringLiteral("service.ini")));
        QCOMPARE(DeploymentFile::layers().user, QString());
        QFile::remove(user);
    }

    void qtSpeaksJapanese()
    {
        QVERIFY2(QtTranslations::install(QCoreApplication::instance()), "qtbase_ja is not installed");
        // The standard buttons of the alerts.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
    }
};

QM_TEST_MAIN(TestInstallLayout, QCoreApplication)
#include "tst_installlayout.moc"
