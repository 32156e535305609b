#pragma once

#include "directory/ServiceEndpoints.h"
#include "platform/AlertDetails.h"
#include "platform/ToolPaths.h"

#include <QObject>
#include <QString>

#include <functional>

namespace qm {

class ChromeLauncher;
class LoginSession;

// The browser of this run: started once, through the session's proxy port on the service's start
// page, after the first completed tunnel. Its end ends the run; a browser that does not start leaves
// the tunnel up for a browser of the user's own.
class BrowserSupervision : public QObject {
    Q_OBJECT
public:
    BrowserSupervision(const ToolPaths& tools, const ServiceEndpoints& endpoints, LoginSession* session,
                       QObject* parent = nullptr);
    ~BrowserSupervision() override;

    // False when this run's browser had been started already.
    bool start();
    bool isStarted() const { return m_started; }
    // Asks the browser to close; `then` runs once it has ended or `boundMs` has passed.
    void close(int boundMs, std::function<void()> then);
    ChromeLauncher* launcher() const { return m_launcher; }

Q_SIGNALS:
    // The browser of this run has ended: so does the run.
    void ended();
    // Not reported once the session is ending.
    void failedToStart(qm::AlertCause cause, const QString& program, const QString& package);

private:
    void chromeFailedToStart(const QString& error);

    ServiceEndpoints m_endpoints;
    LoginSession* m_session;
    ChromeLauncher* m_launcher;
    bool m_started = false;
};

} // namespace qm
