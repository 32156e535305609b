// The signal handler runs inside whatever the process was doing: it must not block, even with a
// burst of signals the event loop has not served yet, and must leave errno as it found it.
#include "platform/UnixSignals.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace qm;

class TestUnixSignals : public QObject {
    Q_OBJECT
    static int burstSize()
    {
        QFile f(QStringLiteral("/proc/sys/net/core/wmem_default"));
        const int buffer = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
        return qMax(16384, buffer / 16);
    }

private Q_SLOTS:
    void burstNeitherBlocksNorChangesErrno()
    {
        UnixSignals signals;
        QSignalSpy requested(&signals, &UnixSignals::terminationRequested);
        // Far more than the socket's buffer holds (each one-byte write takes several hundred bytes
        // of it): a blocking write would hang here for good.
        for (int i = 0; i < burstSize(); ++i) {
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
