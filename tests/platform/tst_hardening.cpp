// A process that is not dumpable and leaves no core still starts tools and recognises the sockets
// of its own children under /proc.
#include "platform/ChildProcess.h"
#include "platform/ProcessHardening.h"
#include "support/TestMain.h"
#include "tunnel/PortOwnership.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <sys/prctl.h>
#include <sys/resource.h>

using namespace qm;

class TestHardening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notDumpableYetOwnChildrenReadable()
    {
        QCOMPARE(ProcessHardening::apply(), QString());
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        struct rlimit core {};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        QCOMPARE(core.rlim_max, rlim_t(0));

        // A free port, then a child that listens on it as the tunnel tool does.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        ChildProcess child;
        child.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import socket,time\n"
                                    "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                    "s.bind(('127.0.0.1',%1));s.listen();print('up',flush=True)\n"
                                    "import ctypes;print(ctypes.CDLL(None).prctl(3,0,0,0,0),flush=True)\n"
                                    "time.sleep(60)")
                         .arg(port)});
        QByteArray output;
        connect(&child, &ChildProcess::output, this, [&output](const QByteArray& chunk) { output += chunk; });
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("up\n1\n"), 10000); // dumpable again after its exec
        QCOMPARE(PortOwnership::check(port, child.pid()), PortOwnership::Owner::Ours);
        child.stop(1000);
        QTRY_VERIFY(!child.isRunning());
    }
};

QM_TEST_MAIN(TestHardening, QCoreApplication)
#include "tst_hardening.moc"
