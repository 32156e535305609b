#pragma once

#include "model/SshServer.h"
#include "platform/LoginSecret.h"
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
    // Milliseconds on a monotonic clock; only differences are used.
    using Clock = std::function<qint64()>;
    // The most copies started in one turn of the event loop, so that the GUI stays responsive with
    // many relays.
    static constexpr int StartBatch = 16;
    // A copy whose local file grows past this is abandoned (speed 0.0).
    static constexpr qint64 MaxCopyBytes = 64 * 1024 * 1024;

    ServerChooser(const ToolPaths& tools, const QString& id, const QString& password, const QString& remoteFileName,
                  HttpClient* http, const QUrl& reportUrl, QObject* parent = nullptr);
    // Each copy's start reads the password from `password`; once it is forgotten no copy starts.
    ServerChooser(const ToolPaths& tools, const QString& id, LoginSecretPtr password, const QString& remoteFileName,
                  HttpClient* http, const QUrl& reportUrl, QObject* parent = nullptr);
    ~ServerChooser() override;

    // Ends the copies of an earlier check, starts one copy per server, waits by the wait rule,
    // reports, then calls `done` with the same list (each ended copy's speed set in place).
    // Copies still running afterwards go on and still set their speeds.
    void checkNetworkSpeed(const SshServerList& servers, Done done);
    // Ends every copy that is still running.
    void termiante();

    // The length of one tick of the wait on the clock (default one second), for the checks started
    // afterwards. The wait counts ticks and the watchdog fires after SERVER_CHOOSER_TIMEOUT ticks;
    // the chooser looks at the clock at least once per tick length of real time.
    void setTickInterval(int milliseconds) { m_tickMs = qMax(1, milliseconds); }
    int tickInterval() const { return m_tickMs; }
    // The clock the wait and the watchdog read, for the checks started afterwards; an empty
    // function restores the steady clock. Tests drive the wait rule with a clock of their own.
    void setClock(Clock clock);
    // The clock of the choosers made afterwards, for a test whose chooser is made by the code it
    // drives; an empty function restores the steady clock.
    static void setDefaultClock(Clock clock);
    int runningCopies() const { return m_running; }

Q_SIGNALS:
    // After each ended copy, once its server's speed is set.
    void speedMeasured(const qm::SshServerPtr& server);
    // At every tick of the wait.
    void waitProgress(int secondsElapsed, int maxSeconds);
    // While a copy runs: the share of the test file copied so far (0.0 to 1.0), as the copy tool
    // reports it; emitted when the figure changes.
    void copyProgress(qm::SshServer* server, double fraction);

private:
    static Clock& defaultClock();
    struct Check;
    struct NotificationHandler;

    void startPending(Check* check);
    void startCopy(NotificationHandler* handler);
    void stopCopy(NotificationHandler* handler);
    void copyEnded(NotificationHandler* handler, const QString& problem);
    void checkLocalDirectory() const;
    bool isLive(const Check* check) const;
    void catchUpWaits();
    qint64 elapsedMs(const Check* check) const;
    void armTick(Check* check);
    void tick(Check* check);
    void armWatchdog(Check* check);
    void terminateTasks(Check* check);
    void stopCheck(Check* check);
    bool measuredByLaterCheck(const NotificationHandler* handler) const;
    void uploadResult(Check* check);
    void finishCheck(Check* check);
    void scheduleReap();
    void reap();

    void dataReady(NotificationHandler* handler, const QByteArray& chunk);
    bool abandonIfOversized(NotificationHandler* handler);

    ToolPaths m_tools;
    QString remoteFileName;
    QString id;
    LoginSecretPtr password;
    // Every check that still has a wait, a report or a copy going; the last one is the current.
    std::vector<std::unique_ptr<Check>> m_checks;
    HttpClient* m_http;
    QUrl m_reportUrl;
    Clock m_clock;
    int m_tickMs = 1000;
    int m_running = 0;    // copies started and not yet ended, over all checks
    int m_maxRunning = 0; // bounded by the open-files limit; 0 until the first check
    bool m_reapScheduled = false;
};

} // namespace qm
