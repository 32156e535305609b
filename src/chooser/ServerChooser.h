#pragma once

#include "model/SshServer.h"
#include "platform/ToolPaths.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace qm {

class HttpClient;

// Measures every relay at once with the copy tool `zazi`, takes the rate the tool prints at the
// end of each copy as the server's speed, and after the wait rule reports all speeds to the
// service. Everything runs on the GUI thread; nothing here blocks it.
class ServerChooser : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const SshServerList&)>;

    ServerChooser(const ToolPaths& tools, const QString& id, const QString& password, const QString& remoteFileName,
                  HttpClient* http, const QUrl& reportUrl, QObject* parent = nullptr);
    ~ServerChooser() override;

    // Ends the copies of an earlier check, starts one copy per server, waits by the wait rule,
    // reports, then calls `done` with the same list (each ended copy's speed set in place).
    // Copies still running afterwards go on and still set their speeds.
    void checkNetworkSpeed(const SshServerList& servers, Done done);
    // Ends every copy that is still running.
    void termiante();

    // The length of one tick of the wait (default one second), for the checks started afterwards.
    // The wait counts ticks and the watchdog fires after SERVER_CHOOSER_TIMEOUT ticks, so tests
    // can run the rule quickly.
    void setTickInterval(int milliseconds) { m_tickMs = qMax(1, milliseconds); }
    int tickInterval() const { return m_tickMs; }
    int runningCopies() const;

Q_SIGNALS:
    // After each ended copy, once its server's speed is set.
    void speedMeasured(const qm::SshServerPtr& server);
    // At every tick of the wait.
    void waitProgress(int secondsElapsed, int maxSeconds);

private:
    struct Check;
    struct NotificationHandler;

    void startCopy(NotificationHandler* handler);
    void copyEnded(NotificationHandler* handler, const QString& problem);
    void armTick(Check* check);
    void tick(Check* check);
    void terminateTasks(Check* check);
    void uploadResult(Check* check);
    void finishCheck(Check* check);
    void scheduleReap();
    void reap();

    void dataReady(NotificationHandler* handler, const QByteArray& chunk);

    ToolPaths m_tools;
    QString remoteFileName;
    QString id;
    QString password;
    // Every check that still has a wait, a report or a copy going; the last one is the current.
    std::vector<std::unique_ptr<Check>> m_checks;
    HttpClient* m_http;
    QUrl m_reportUrl;
    int m_tickMs = 1000;
    bool m_reapScheduled = false;
};

} // namespace qm
