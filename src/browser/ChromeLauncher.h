#pragma once

#include "platform/ChildProcess.h"
#include "platform/ToolPaths.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm {

class ChildProcess;
class StartPageFile;

// Starts the bundled browser through the tunnel's local port on the service's start page and tells
// when that browser has ended. The browser's standard streams stay the application's.
class ChromeLauncher : public QObject {
    Q_OBJECT
public:
    explicit ChromeLauncher(const ToolPaths& tools, QObject* parent = nullptr);
    // A browser still running is asked to close and reaped later; the destructor never waits for it.
    ~ChromeLauncher() override;

    // "--proxy-server=127.0.0.1:" + forwardPort, then startPageBase + name + "&ver=" + version +
    // "&authCode=" + code + "&os=mac", each query value percent-encoded.
    static QStringList chromeArguments(const QString& startPageBase, const QString& forwardPort, const QString& userId,
                                       const QString& clientVersion, const QString& authCode);
    QString chromePath() const { return m_tools.browser; }
    // A browser writes its profile on the way out; it gets this long for that before it is killed
    // when it is ended without a bound of the caller's (terminate(), the destructor).
    static constexpr int kCloseGraceMs = 10000;
    void setCloseGrace(int ms) { m_closeGraceMs = ms; }
    int closeGrace() const { return m_closeGraceMs; }

    // Replaces chromeTask with a new browser process and starts it. The last argument is the start
    // page: the browser is started on a local page that forwards to it, so that its query stands
    // on no command line; WebRTC's UDP around the proxy is turned off.
    void startChrome(const QStringList& arguments);
    // What the browser's command line holds for `arguments`; empty with `error` set when the local
    // page can not be written.
    QStringList launchArguments(const QStringList& arguments, QString* error);
    StartPageFile* startPage() const { return m_startPage; }
    ChildProcess* chromeTask() const { return m_chromeTask; }
    // Sends the terminate request to the current browser, if it still runs.
    void terminate();
    // Asks the browser to close and calls `then` once it has ended, or once `boundMs` has passed
    // (it is then killed). Never waits on the calling thread; `then` runs at once when no browser runs.
    void closeBrowser(int boundMs, std::function<void()> then);

Q_SIGNALS:
    // The current chromeTask has ended; an older browser process ending does not count.
    void chromeEnded();
    void chromeFailedToStart(const QString& error);

private:
    void chromeTerminated(ChildProcess* task);

    ToolPaths m_tools;
    QPointer<ChildProcess> m_chromeTask;
    StartPageFile* m_startPage;
    int m_closeGraceMs = kCloseGraceMs;
};

} // namespace qm
