#pragma once

#include <QObject>

#include <functional>

namespace qm {

class BrowserSupervision;
class LoginSession;

// The end of the run, reached by the window's close, the browser's end, the menu or a signal: once
// only. Nothing reconnects from its start; the tunnel and the copies end at once; the run is over
// when the settings are written and the browser has closed (or its time is up).
class RunShutdown : public QObject {
    Q_OBJECT
public:
    using SaveSettings = std::function<void(std::function<void()> written)>;

    RunShutdown(LoginSession* session, BrowserSupervision* browser, int browserCloseBoundMs, QObject* parent = nullptr);

    // False when the end had begun already.
    bool begin(const SaveSettings& saveSettings);

Q_SIGNALS:
    void finished();

private:
    LoginSession* m_session;
    BrowserSupervision* m_browser;
    int m_browserCloseBoundMs;
};

} // namespace qm
