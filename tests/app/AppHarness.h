/*
 * Builds the whole application for tests through AppComposition, with an alert presenter that
 * answers from a queue, a free loopback proxy port, and the test's own settings file, endpoints
 * and tools. A test creates a Harness, calls start to run the launch path until startupFinished,
 * then drives the login window's widgets found by object name. Members are initialised in
 * declaration order: app is built from alerts and quits, and window, http, delegate and session
 * are read from app, so that order must stay.
 */
#pragma once

#include "app/AppComposition.h"
#include "platform/QMLogger.h"
#include "ui/AlertPresenter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>

namespace qm::test {

// Answers alerts from a queue (the first button when it is empty) and remembers the titles.
class NoAlerts : public AlertPresenter {
public:
    int runModal(const AlertContent& alert) override
    {
        shown.append(alert.title);
        texts.append(alert.text);
        details.append(alert.detail);
        // A queued answer is returned as it is, whatever the alert's buttons. With nothing queued,
        // every alert is answered with its first button.
        return answers.isEmpty() ? FirstButton : answers.takeFirst();
    }
    QStringList shown;
    QStringList texts;
    QStringList details;
    QList<int> answers;
};

inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which is released when probe is destroyed. 0 comes
    // back when listening failed.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The application as main() composes it, with a settings file, endpoints and tools of the test's.
struct Harness {
    explicit Harness(const QString& settingsPath, const ServiceEndpoints& endpoints,
                     const std::function<void(AppDelegate::Services&)>& customize = {},
                     const ToolPaths& tools = ToolPaths::inResourceDir())
        : app(std::make_unique<AppComposition>(AppComposition::Config{settingsPath, endpoints, tools, 2000, &alerts,
                                                                      [this, customize](AppDelegate::Services& s) {
                                                                          // A quit request is only counted, so the test
                                                                          // process keeps running and can check quits.
                                                                          s.quitApplication = [this] { ++quits; };
                                                                          // Stand-in tools need not answer -V.
                                                                          s.checkTools = false;
                                                                          // A proxy port of the test's own, so that
                                                                          // tests need not share 3333.
                                                                          s.session.proxyPort = freeLoopbackPort();
                                                                          // Runs after the harness's own settings, so a test's
                                                                          // customize can override any of them.
                                                                          if (customize) {
                                                                              customize(s);
                                                                          }
                                                                      }}))
        , window(app->window)
        , http(app->http)
        , delegate(app->delegate.get())
        , session(delegate->session())
    {
        http.setTimeouts(2000, 3000);
    }
    bool start()
    {
        QSignalSpy done(delegate, &AppDelegate::startupFinished);
        delegate->applicationDidFinishLaunching();
        // start returns false if startupFinished does not arrive within 15 s.
        return done.wait(15000);
    }
    template <class Widget> Widget* widget(const char* name) const
    {
        // Searches all of the login window's descendants by object name and returns null when none
        // matches, so the accessors below return null for a renamed widget.
        return window.findChild<Widget*>(QLatin1String(name));
    }
    QLineEdit* idField() const { return widget<QLineEdit>("textFieldId"); }
    QLineEdit* passwordField() const { return widget<QLineEdit>("textFieldPassword"); }
    QCheckBox* saveBox() const { return widget<QCheckBox>("checkboxSaveLogin"); }
    QComboBox* popup() const { return widget<QComboBox>("popupServerSelection"); }
    QPushButton* loginButton() const { return widget<QPushButton>("buttonLogin"); }
    QProgressBar* progressBar() const { return widget<QProgressBar>("progressBar"); }
    QStringList popupItems() const
    {
        QStringList items;
        for (int i = 0; i < popup()->count(); ++i) {
            items << popup()->itemText(i);
        }
        return items;
    }
    // Chooses a region as the user does.
    void chooseRegion(int index) const
    {
        popup()->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // signal is emitted by hand for the app's handler.
        Q_EMIT popup()->activated(index);
    }

    // Declared before app, because the composition is given the address of alerts and the quit
    // callback increments quits.
    NoAlerts alerts;
    int quits = 0;
    std::unique_ptr<AppComposition> app;
    LoginWindow& window;
    HttpClient& http;
    AppDelegate* delegate;
    LoginSession* session;
};

inline ServiceEndpoints unreachable()
{
    // Both directory hosts point at port 1 on loopback, where the tests expect no listener. A test
    // replaces one of them with its own service.
    ServiceEndpoints e = ServiceEndpoints::defaults();
    e.serverInfoHostA = QStringLiteral("127.0.0.1:1");
    e.serverInfoHostB = QStringLiteral("127.0.0.1:1");
    return e;
}

} // namespace qm::test
