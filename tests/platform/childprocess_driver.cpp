#include "platform/ChildProcess.h"

#include <QCoreApplication>

#include <cstdio>

// childprocess_driver PROGRAM [ARGS...]: starts PROGRAM as our tools are started and waits forever.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        return 2;
    }
    qm::ChildProcess child;
    QObject::connect(&child, &qm::ChildProcess::failedToStart, &app, [](const QString& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        QCoreApplication::exit(3);
    });
    child.start(args.at(1), args.mid(2));
    return app.exec();
}
