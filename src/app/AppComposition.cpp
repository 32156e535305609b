/*
 * Wires the application together once. The constructor builds the settings, keyring, HTTP and
 * notifier members and fills an AppDelegate::Services with pointers to them and the configured
 * endpoints and tools. It then lets Config::customize adjust those services and creates the
 * controller last, when everything it points to exists.
 */
#include "app/AppComposition.h"

#include "ui/AlertPresenter.h"
#include "ui/UiTexts.h"

#include <QSslCertificate>

namespace qm {

AppComposition::AppComposition(Config config)
    : defaults(config.settingsPath)
    , passwords(nullptr, config.keyringTimeoutMs)
    , notifier(QDBusConnection::sessionBus(), 30000)
{
    notifier.setEnabled(DesktopNotifier::enabledIn(defaults));
    notifier.setTexts(&UiTexts::notice);
    // Extra CA certificates are added only when the endpoints name a CA file.
    if (!config.endpoints.caFile.isEmpty()) {
        http.setExtraCaCertificates(QSslCertificate::fromPath(config.endpoints.caFile));
    }
    AlertPresenter* alerts = config.alerts;
    // Without a presenter in the Config, the message-box presenter is created here and owned by
    // messageBoxes.
    if (!alerts) {
        messageBoxes = std::make_unique<MessageBoxAlertPresenter>(&window);
        alerts = messageBoxes.get();
    }
    AppDelegate::Services services;
    services.defaults = &defaults;
    services.session.settings = &defaults;
    services.passwords = &passwords;
    services.alerts = alerts;
    services.http = &http;
    services.notifier = &notifier;
    services.endpoints = config.endpoints;
    services.tools = config.tools;
    // Tools with no host keys of their own take the endpoints' host keys.
    if (services.tools.hostKeys.isEmpty()) {
        services.tools.hostKeys = config.endpoints.hostKeys;
    }
    if (config.customize) {
        config.customize(services);
    }
    delegate = std::make_unique<AppDelegate>(&window, services);
}

// Members are destroyed in reverse declaration order, so the controller goes before the notifier,
// window and stores it points to.
AppComposition::~AppComposition() = default;

} // namespace qm
