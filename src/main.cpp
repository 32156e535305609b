/*
 * Starts the desktop app: hardens the process, then handles command-line-only runs and a missing
 * display before any application object exists. It then claims the single-instance role, installs
 * logging and translations, and builds the app from AppComposition. Termination signals reach the
 * delegate's terminateTasks, and a second launch raises the existing windows. Hardening problems
 * and the session-bus choice are logged after launch, then the event loop runs.
 */
#include "app/AppComposition.h"
#include "app/CommandLine.h"
#include "app/DesktopIdentity.h"
#include "app/DisplayProbe.h"
#include "app/QtTranslations.h"
#include "app/WindowRaiser.h"
#include "diagnostics/QtMessageLog.h"
#include "platform/ProcessHardening.h"
#include "platform/QMLogger.h"
#include "platform/SessionBus.h"
#include "platform/SingleInstance.h"
#include "platform/UnixSignals.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Before anything holds a secret.
    const QString hardening = qm::ProcessHardening::apply();
    qm::DesktopIdentity::setNames();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // A handled command line returns its exit code before any display check or application object.
    if (const std::optional<int> done = qm::CommandLine::handle(arguments)) {
        return *done;
    }
    // The display is checked before QApplication is built, so a failure exits with code 1 and a
    // reason on stderr.
    if (const qm::DisplayProbe::Result display = qm::DisplayProbe::check(); !display.ok) {
        std::fprintf(stderr, "quillmere: %s\n", qPrintable(display.reason));
        return 1;
    }

    const qm::SessionBus::Choice bus = qm::SessionBus::settle();
    QApplication app(argc, argv);
    // Before the logger replaces the log: a second launch must leave the first one's log alone.
    qm::SingleInstance instance;
    // A secondary launch exits with 0 without building a window.
    if (instance.claim() == qm::SingleInstance::Role::Secondary) {
        std::puts("Quillmere is already running: its window was brought forward.");
        return 0;
    }
    QObject::connect(&instance, &qm::SingleInstance::activationRequested, &app, [](const QString& token) {
        const int raised = qm::WindowRaiser::raiseAll(token);
        QM_LOG(QStringLiteral("A second launch asked for this one: %1 window(s) brought forward.").arg(raised));
    });
    qm::installQtMessageLog();
    qm::DesktopIdentity::apply();
    qm::QtTranslations::install(&app);
    // The tray icon, not the login window, keeps the app alive once the window hides.
    QApplication::setQuitOnLastWindowClosed(false);

    qm::AppComposition composition{qm::AppComposition::Config{}};
    qm::AppDelegate& delegate = *composition.delegate;

    qm::UnixSignals signals;
    QObject::connect(&signals, &qm::UnixSignals::terminationRequested, &delegate, &qm::AppDelegate::terminateTasks);

    composition.window.show();
    delegate.applicationDidFinishLaunching();
    // Hardening problems found at the start are reported only now, after the window is shown and
    // launching has finished.
    if (!hardening.isEmpty()) {
        QM_LOG(QStringLiteral("Could not fully protect this process: ") + hardening);
    }
    if (const QString busLine = qm::SessionBus::describe(bus); !busLine.isEmpty()) {
        QM_LOG(busLine);
    }
    return app.exec();
}
