// The signal handler runs inside whatever the process was doing: it must not block, even with a
// burst of signals the event loop has not served yet, and must leave errno as it found it.
#include "platform/UnixSignals.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace qm;

class TestUnixSignals : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstNeitherBlocksNorChangesErrno()
    {
        UnixSignals signals;
        QSignalSpy requested(&signals, &UnixSignals::terminationRequested);
        // Far more than a socket buffer holds: a blocking write would hang here for good.
        for (int i = 0; i < 400000; ++i) {
            ::raise(SIGHUP);
        }
        errno = EDOM;
        ::raise(SIGHUP); // its write fails (the buffer is full) and must not show in errno
        QCOMPARE(errno, EDOM);
        QTRY_VERIFY(requested.size() > 0);
        QCOMPARE(requested.constFirst().constFirst().toInt(), int(SIGHUP));
    }
};

QM_TEST_MAIN(TestUnixSignals, QCoreApplication)
#include "tst_unixsignals.moc"
