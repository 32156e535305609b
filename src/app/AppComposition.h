#pragma once

#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "platform/DesktopNotifier.h"
#include "platform/HttpClient.h"
#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>

namespace qm {

class AlertPresenter;

// Builds the application's objects and hands each its collaborators: used by main() and by the
// tests, which change only what their Config says.
class AppComposition {
public:
    struct Config {
        // Empty: the user's standard settings file.
        QString settingsPath;
        ServiceEndpoints endpoints = ServiceEndpoints::fromResourceDir();
        ToolPaths tools = ToolPaths::inResourceDir();
        int keyringTimeoutMs = 5000;
        // Null: message boxes over the login window.
        AlertPresenter* alerts = nullptr;
        // Last changes to the controller's services (quit, probe, shorter waits).
        std::function<void(AppDelegate::Services&)> customize;
    };

    explicit AppComposition(Config config);
    ~AppComposition();

    LoginWindow window;
    UserDefaults defaults;
    PasswordStore passwords;
    HttpClient http;
    std::unique_ptr<AlertPresenter> messageBoxes;
    DesktopNotifier notifier;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace qm
