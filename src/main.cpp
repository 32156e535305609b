#include "app/AppComposition.h"
#include "platform/UnixSignals.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    // The tray icon, not the login window, keeps the app alive once the window hides.
    QApplication::setQuitOnLastWindowClosed(false);

    qm::AppComposition composition{qm::AppComposition::Config{}};
    qm::AppDelegate& delegate = *composition.delegate;

    qm::UnixSignals signals;
    QObject::connect(&signals, &qm::UnixSignals::terminationRequested, &delegate, &qm::AppDelegate::terminateTasks);

    composition.window.show();
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
