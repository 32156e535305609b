#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "diagnostics/QtMessageLog.h"
#include "directory/ServiceEndpoints.h"
#include "platform/HttpClient.h"
#include "platform/PasswordStore.h"
#include "platform/UnixSignals.h"
#include "platform/UserDefaults.h"
#include "platform/widgets/AlertPresenter.h"

#include <QApplication>
#include <QSslCertificate>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    qm::installQtMessageLog();
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    // The tray icon, not the login window, keeps the app alive once the window hides.
    QApplication::setQuitOnLastWindowClosed(false);

    qm::LoginWindow window;
    qm::UserDefaults defaults;
    qm::PasswordStore passwords;
    qm::MessageBoxAlertPresenter alerts(&window);
    qm::HttpClient http;
    const qm::ServiceEndpoints endpoints = qm::ServiceEndpoints::fromResourceDir();
    if (!endpoints.caFile.isEmpty()) {
        http.setExtraCaCertificates(QSslCertificate::fromPath(endpoints.caFile));
    }

    qm::AppDelegate::Services services;
    services.defaults = &defaults;
    services.passwords = &passwords;
    services.alerts = &alerts;
    services.http = &http;
    services.endpoints = endpoints;
    qm::AppDelegate delegate(&window, services);

    qm::UnixSignals signals;
    QObject::connect(&signals, &qm::UnixSignals::terminationRequested, &delegate, &qm::AppDelegate::terminateTasks);

    window.show();
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
