// Runs one speed check over N relays (HOST_PREFIX.1 .. HOST_PREFIX.N, one port) and prints what it
// cost: wall time of the check, peak RSS and open fds during it, fds and child processes left after.
// Driven by bench/chooser_bench.sh.

#include "chooser/ServerChooser.h"
#include "diagnostics/QMEnv.h"
#include "platform/ChildProcess.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "platform/ToolPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace qm;

namespace {
// Counted without a stat per entry: with thousands of descriptors, sampling them every 50 ms must not
// weigh on the figures it is taken with.
int openFds()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count - 1; // the directory's own descriptor
}

long statusKb(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// CPU seconds (user + system) of this process, or of its reaped children and their descendants.
double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Milliseconds this thread has spent ready to run but waiting for a CPU.
qint64 runQueueWaitMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().split(' ').value(1).toLongLong() / 1000000;
}

int childProcesses()
{
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        count += fields.value(1) == self ? 1 : 0; // fields: state, ppid, ...
    }
    return count;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: chooser_bench_driver N HOST_PREFIX PORT USER PASSWORD REMOTE_FILE\n");
        return 2;
    }
    const int n = args.at(1).toInt();
    QMLogger::initLogger(QMEnv::getQuillmereDir());

    // HOST_PREFIX holds two octets: relay i is HOST_PREFIX.(i / 250).(i % 250 + 1), any number of them.
    SshServerList servers;
    for (int i = 0; i < n; ++i) {
        servers.append(std::make_shared<SshServer>(args.at(2) + QStringLiteral(".%1.%2").arg(i / 250).arg(i % 250 + 1),
                                                   args.at(3)));
    }
    HttpClient http;
    ServerChooser chooser(ToolPaths::inResourceDir(), args.at(4), args.at(5), args.at(6), &http,
                          QUrl(QStringLiteral("http://127.0.0.1:9/server")));

    // Qt opens some descriptors once, at the first request and the first child process; count only
    // what the check itself leaves behind.
    {
        QEventLoop loop;
        int pending = 2;
        auto one = [&] {
            if (--pending == 0) {
                loop.quit();
            }
        };
        http.post(QUrl(QStringLiteral("http://127.0.0.1:9/warm-up")), {}, QByteArrayLiteral("text/plain"),
                  [&](const HttpResult&) { one(); });
        ChildProcess warm;
        QObject::connect(&warm, &ChildProcess::ended, &loop, one);
        warm.start(QStringLiteral("/bin/true"), {});
        loop.exec();
    }
    const int fdsBefore = openFds();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const qint64 waitBefore = runQueueWaitMs();
    int peakFds = fdsBefore;
    QTimer sampler;
    sampler.callOnTimeout([&] { peakFds = qMax(peakFds, openFds()); });
    // QM_BENCH_QUIET=1 leaves out the fd sampler and the lag timer, so that an instruction count
    // (valgrind --tool=callgrind) holds only the chooser's own work and the driver's start-up.
    const bool quiet = qEnvironmentVariableIsSet("QM_BENCH_QUIET");
    if (!quiet) {
        sampler.start(50);
    }

    // How late a 20 ms timer fires while the copies start and run: what a window would feel.
    QElapsedTimer lagClock;
    qint64 maxLagMs = 0;
    QTimer lag;
    lag.setTimerType(Qt::PreciseTimer);
    lag.callOnTimeout([&] { maxLagMs = qMax(maxLagMs, lagClock.restart() - 20); });

    QElapsedTimer clock;
    qint64 checkMs = -1;
    qint64 copiesMs = -1;
    int measured = 0;
    qint64 cpuMs = -1;      // this process, from the call until every copy ended
    qint64 childCpuMs = -1; // the copy tools
    qint64 waitMs = -1;     // this (the GUI) thread ready to run but given no CPU
    QObject::connect(&chooser, &ServerChooser::speedMeasured,
                     [&](const SshServerPtr& s) { measured += s->speed() > 0.0 ? 1 : 0; });
    QList<qint64> tickMs;
    QObject::connect(&chooser, &ServerChooser::waitProgress, [&](int, int) { tickMs.append(clock.elapsed()); });
    clock.start();
    lagClock.start();
    if (!quiet) {
        lag.start(20);
    }
    chooser.checkNetworkSpeed(servers, [&](const SshServerList&) { checkMs = clock.elapsed(); });
    const qint64 launchMs = clock.elapsed();

    QTimer poll;
    poll.callOnTimeout([&] {
        if (copiesMs < 0 && chooser.runningCopies() == 0) {
            copiesMs = clock.elapsed();
        }
        if (checkMs >= 0 && copiesMs >= 0) {
            poll.stop();
            cpuMs = qint64((cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000);
            childCpuMs = qint64((cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore) * 1000);
            waitMs = runQueueWaitMs() - waitBefore;
            sampler.stop();
            lag.stop();
            // Let the chooser reap its finished check before counting what is left.
            QTimer::singleShot(1000, &app, &QCoreApplication::quit);
        }
    });
    poll.start(100);
    QTimer::singleShot(300000, &app, &QCoreApplication::quit);
    app.exec();

    if (qEnvironmentVariableIsSet("QM_BENCH_TICKS")) {
        for (qint64 t : tickMs) {
            std::fprintf(stderr, "tick at %.2f\n", t / 1000.0);
        }
        std::fprintf(stderr, "launch took %.2f\n", launchMs / 1000.0);
    }
    std::printf("relays=%d measured=%d check_s=%.1f copies_s=%.1f peak_rss_mb=%.1f peak_fds=%d fds_before=%d "
                "fds_left=%d children_left=%d max_lag_ms=%lld cpu_ms=%lld tools_cpu_ms=%lld runq_wait_ms=%lld\n",
                n, measured, checkMs / 1000.0, copiesMs / 1000.0, statusKb("VmHWM:") / 1024.0, peakFds, fdsBefore,
                openFds() - fdsBefore, childProcesses(), static_cast<long long>(maxLagMs),
                static_cast<long long>(cpuMs), static_cast<long long>(childCpuMs), static_cast<long long>(waitMs));
    return checkMs >= 0 && copiesMs >= 0 ? 0 : 1;
}
