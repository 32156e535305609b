#pragma once

#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "diagnostics/QMLogger.h"
#include "platform/HttpClient.h"
#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "platform/widgets/AlertPresenter.h"
#include "ui_LoginWindow.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>

namespace qm::test {

// Answers alerts from a queue (the first button when it is empty) and remembers the titles.
class NoAlerts : public AlertPresenter {
public:
    int runModal(const AlertSpec& alert) override
    {
        shown.append(alert.title);
        return answers.isEmpty() ? FirstButton : answers.takeFirst();
    }
    QStringList shown;
    QList<int> answers;
};

// One controller with its window, settings file and services, as main() builds them.
struct Harness {
    explicit Harness(const QString& settingsPath, const ServiceEndpoints& endpoints,
                     const std::function<void(AppDelegate::Services&)>& customize = {})
        : defaults(settingsPath)
    {
        http.setTimeouts(2000, 3000);
        AppDelegate::Services s;
        s.defaults = &defaults;
        s.passwords = &passwords;
        s.alerts = &alerts;
        s.http = &http;
        s.endpoints = endpoints;
        s.quitApplication = [this] { ++quits; };
        if (customize) {
            customize(s);
        }
        delegate = std::make_unique<AppDelegate>(&window, s);
    }
    bool start()
    {
        QSignalSpy done(delegate.get(), &AppDelegate::startupFinished);
        delegate->applicationDidFinishLaunching();
        return done.wait(15000);
    }
    QStringList popupItems()
    {
        QStringList items;
        for (int i = 0; i < window.ui().popupServerSelection->count(); ++i) {
            items << window.ui().popupServerSelection->itemText(i);
        }
        return items;
    }

    LoginWindow window;
    UserDefaults defaults;
    PasswordStore passwords{nullptr, 2000};
    NoAlerts alerts;
    HttpClient http;
    std::unique_ptr<AppDelegate> delegate;
    int quits = 0;
};

inline ServiceEndpoints unreachable()
{
    ServiceEndpoints e = ServiceEndpoints::defaults();
    e.serverInfoHostA = QStringLiteral("127.0.0.1:1");
    e.serverInfoHostB = QStringLiteral("127.0.0.1:1");
    return e;
}

} // namespace qm::test
