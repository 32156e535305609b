#include "browser/ChromeLauncher.h"

#include "browser/StartPageFile.h"
#include "platform/ChildProcess.h"
#include "platform/QMLogger.h"
#include "platform/QueryEncoding.h"

#include <QTimer>

#include <memory>

namespace qm {

namespace {
QString encoded(const QString& value)
{
    return QString::fromLatin1(QueryEncoding::value(value));
}
} // namespace

ChromeLauncher::ChromeLauncher(const ToolPaths& tools, QObject* parent)
    : QObject(parent)
    , m_tools(tools)
    , m_startPage(new StartPageFile(this))
{
}

ChromeLauncher::~ChromeLauncher()
{
    if (m_chromeTask) {
        m_chromeTask->dispose(m_closeGraceMs);
    }
}

QStringList ChromeLauncher::chromeArguments(const QString& startPageBase, const QString& forwardPort,
                                            const QString& userId, const QString& clientVersion,
                                            const QString& authCode)
{
    // Encoded so that "&", "=" or blanks in an id or code cannot change the query's shape.
    const QString url = startPageBase + encoded(userId) + QStringLiteral("&ver=") + encoded(clientVersion) +
                        QStringLiteral("&authCode=") + encoded(authCode) + QStringLiteral("&os=mac");
    // The app's proxy front listens on IPv4 loopback only; "localhost" may lead to ::1 first.
    return {QStringLiteral("--proxy-server=127.0.0.1:") + forwardPort, url};
}

QStringList ChromeLauncher::launchArguments(const QStringList& arguments, QString* error)
{
    QStringList launch = arguments;
    // WebRTC would otherwise send UDP around the proxy and show a page the user's own addresses.
    // Debian's chromium takes this switch (its "force-" form is ignored there).
    const qsizetype url = launch.size() - 1;
    launch.insert(qMax<qsizetype>(url, 0), QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp"));
    if (url >= 0) {
        const QString startPage = launch.last();
        const QString local = m_startPage->write(startPage, error);
        if (local.isEmpty()) {
            return {};
        }
        launch.last() = local;
    }
    return launch;
}

void ChromeLauncher::startChrome(const QStringList& arguments)
{
    QString pageError;
    const QStringList launch = launchArguments(arguments, &pageError);
    if (launch.isEmpty()) {
        QM_LOG_AS("startChrome", QStringLiteral("Chromium could not be started: ") + pageError);
        QMetaObject::invokeMethod(
            this, [this, pageError] { Q_EMIT chromeFailedToStart(pageError); }, Qt::QueuedConnection);
        return;
    }
    auto* task = new ChildProcess(this);
    m_chromeTask = task;
    task->setPipes(false);
    task->setWorkingDirectory(QStringLiteral("/"));
    connect(task, &ChildProcess::ended, this, [this, task] {
        chromeTerminated(task);
        task->deleteLater();
    });
    connect(task, &ChildProcess::failedToStart, this, [this, task](const QString& error) {
        QM_LOG_AS("startChrome", QStringLiteral("Chromium could not be started: ") + error);
        if (task == m_chromeTask) {
            Q_EMIT chromeFailedToStart(error);
        }
        task->deleteLater();
    });
    task->start(chromePath(), launch);
}

void ChromeLauncher::terminate()
{
    if (m_chromeTask) {
        m_chromeTask->stop(m_closeGraceMs);
    }
}

void ChromeLauncher::closeBrowser(int boundMs, std::function<void()> then)
{
    const QPointer<ChildProcess> task = m_chromeTask;
    if (!task || !task->isRunning()) {
        then();
        return;
    }
    auto done = std::make_shared<bool>(false);
    auto finish = [done, then = std::move(then)] {
        if (!*done) {
            *done = true;
            then();
        }
    };
    connect(task, &ChildProcess::ended, this, finish);
    connect(task, &ChildProcess::killedAfterGrace, this, [boundMs] {
        QM_LOG_AS("terminateTasks", QStringLiteral("Chromium did not close within %1 ms; killing it").arg(boundMs));
    });
    // Reaping a killed browser takes a moment only; the quit never waits longer than this.
    QTimer::singleShot(boundMs + 1000, this, finish);
    // The browser closes its windows and writes its profile on this request.
    task->stop(boundMs);
}

void ChromeLauncher::chromeTerminated(ChildProcess* task)
{
    QM_LOG_AS("chromeTerminated", QStringLiteral("chromeTerminated is invoked."));
    if (task != m_chromeTask) {
        QM_LOG_AS("chromeTerminated", QStringLiteral("Object is not chromeTask!! There is a problem!!"));
        return;
    }
    Q_EMIT chromeEnded();
}

} // namespace qm
