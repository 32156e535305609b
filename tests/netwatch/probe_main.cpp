// Usage: qm_probe HOST — resolves HOST once, then prints "reachable" (exit 0) or "unreachable" (exit 1).
#include "netwatch/RouteProbe.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qm_probe HOST\n");
        return 2;
    }
    qm::RouteProbe probe(QString::fromLocal8Bit(argv[1]));
    // One lookup first, as the watch has made by its second poll.
    probe.refresh([&probe] {
        probe.probe([](bool reachable) {
            std::printf("%s\n", reachable ? "reachable" : "unreachable");
            QCoreApplication::exit(reachable ? 0 : 1);
        });
    });
    return app.exec();
}
