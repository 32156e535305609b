// One instance per session, in one process: the first one is asked to come forward and does; a
// first one that never answers does not hold a later launch; without a usable directory the check
// is left out.
#include "app/WindowRaiser.h"
#include "platform/SingleInstance.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

using namespace qm;

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondStartRaisesTheFirstOnesWindow()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Role::Primary);
        QWidget window;
        window.showMinimized();
        QVERIFY(window.isMinimized());
        int raised = 0;
        connect(&first, &SingleInstance::activationRequested, this, [&raised] { raised = WindowRaiser::raiseAll(); });

        SingleInstance second(dir.path());
        QCOMPARE(second.claim(), SingleInstance::Role::Secondary);
        QTRY_COMPARE(raised, 1);
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }

    // The lock is held by a live process that does not listen: the later launch gives up after its
    // window for the answer and leaves, rather than wait or take a second lock.
    void firstThatNeverAnswers()
    {
        QTemporaryDir dir;
        SingleInstance probe(dir.path());
        QLockFile held(probe.lockPath());
        QVERIFY(held.tryLock(0));
        SingleInstance later(dir.path());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
        // Its window is 3 s; a busy machine may add a little to it, never wait on and on.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFile::exists(later.socketPath()));
    }

    // A runtime directory that cannot be made: the program runs on, without the check.
    void noRuntimeDirectory()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("not-a-dir"));
        QVERIFY(test::writeTestFile(file, "x"));
        SingleInstance instance(file + QStringLiteral("/runtime"));
        QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
        QVERIFY(!QFile::exists(instance.lockPath()));
        // A second one there is on its own as well.
        SingleInstance other(file + QStringLiteral("/runtime"));
        QCOMPARE(other.claim(), SingleInstance::Role::Primary);
    }
};

QM_TEST_MAIN(TestSingleInstance, QApplication)
#include "tst_singleinstance.moc"
