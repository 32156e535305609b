// Usage: qm_routewatch STEP... — watches the routes, runs each STEP with sh -c and prints, one line
// per step, how many changes the watch reported for it. Exit 2: no watch; 3: a step failed.
#include "netwatch/RouteChangeWatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {
// Well past the watch's coalescing, so each step's changes are counted with that step.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(5 * qm::RouteChangeWatch::CoalesceMs, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qm::RouteChangeWatch watch;
    if (!watch.start()) {
        return 2;
    }
    int changes = 0;
    QObject::connect(&watch, &qm::RouteChangeWatch::changed, [&changes] { ++changes; });
    settle();
    for (int i = 1; i < argc; ++i) {
        changes = 0;
        if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(argv[i])}) != 0) {
            std::fprintf(stderr, "step failed: %s\n", argv[i]);
            return 3;
        }
        settle();
        std::printf("%d\n", changes);
        std::fflush(stdout);
    }
    return 0;
}
