#pragma once

#include "directory/ServiceEndpoints.h"
#include "platform/ToolPaths.h"
#include "session/LoginSession.h"

#include <QCoreApplication>

#include <functional>

namespace qm {

class AlertPresenter;
class DesktopNotifier;
class HttpClient;
class PasswordStore;
class UserDefaults;

// What the composition hands the controller: its collaborators and the few waits tests shorten.
struct AppServices {
    UserDefaults* defaults = nullptr;
    PasswordStore* passwords = nullptr;
    AlertPresenter* alerts = nullptr;
    HttpClient* http = nullptr;
    ServiceEndpoints endpoints = ServiceEndpoints::defaults();
    ToolPaths tools;
    // Ends the application once shut-down is done; tests put their own.
    std::function<void()> quitApplication = [] { QCoreApplication::quit(); };
    // Desktop notices, with the UI's texts; the controller adds the tray as their fallback.
    DesktopNotifier* notifier = nullptr;
    LoginSession::Options session;
    // How long the browser may take to close at quit before it is killed.
    int browserCloseBoundMs = 5000;
    // Run the tools once with a version flag at start; tests with stand-in tools leave it off.
    bool checkTools = true;
};

} // namespace qm
