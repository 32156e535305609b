#include "chooser/ServerChooser.h"

#include "app/AppConstants.h"
#include "chooser/CopyOutput.h"
#include "chooser/CopySpeedParser.h"
#include "chooser/SpeedReport.h"
#include "diagnostics/QMEnv.h"
#include "diagnostics/QMLogger.h"
#include "model/TextRendering.h"
#include "platform/ChildProcess.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/ResourceDir.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qm {

namespace {
// A tool that ignores the terminate request is killed after this long.
constexpr int KillGraceMs = 5000;
} // namespace

// One copy: the server it measures, the tool's process and all of the tool's output.
struct ServerChooser::NotificationHandler {
    Check* check = nullptr;
    SshServerPtr server;
    ChildProcess* process = nullptr;
    CopyOutput totalOutput;
    bool ended = false;
};

// One call of checkNetworkSpeed: its copies, its wait, its watchdog and its own finished flag.
struct ServerChooser::Check {
    SshServerList servers;
    Done done;
    std::vector<std::unique_ptr<NotificationHandler>> tasks;
    bool isDownloadFinished = false;
    bool reported = false;
    int elapsed = 0; // whole ticks since the check began, as last seen
    int tickMs = 1000;
    QElapsedTimer clock;
    QTimer ticks;
    QTimer watchdog;

    bool allEnded() const
    {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& h) { return h->ended; });
    }
};

ServerChooser::ServerChooser(const QString& id_, const QString& password_, const QString& remoteFileName_,
                             HttpClient* http, const QUrl& reportUrl, QObject* parent)
    : QObject(parent)
    , remoteFileName(remoteFileName_)
    , id(id_)
    , password(password_)
    , m_http(http)
    , m_reportUrl(reportUrl)
{
}

ServerChooser::~ServerChooser()
{
    // Every copy is signalled at once so that they end side by side; each object reaps its own.
    for (const auto& check : m_checks) {
        for (const auto& handler : check->tasks) {
            if (handler->process) {
                handler->process->dispose(KillGraceMs);
                handler->process = nullptr;
            }
        }
    }
}

void ServerChooser::checkNetworkSpeed(const SshServerList& servers, Done done)
{
    termiante();
    if (servers.isEmpty()) {
        if (done) {
            done(servers);
        }
        return;
    }

    auto owned = std::make_unique<Check>();
    Check* check = owned.get();
    check->servers = servers;
    check->done = std::move(done);
    for (const SshServerPtr& server : servers) {
        auto handler = std::make_unique<NotificationHandler>();
        handler->check = check;
        handler->server = server;
        check->tasks.push_back(std::move(handler));
    }
    m_checks.push_back(std::move(owned));

    // The wait and the watchdog count from here. Their ticks follow the clock, not the number of
    // timer events: with many copies the event loop can be late, and a late tick must not
    // stretch the wait.
    check->tickMs = m_tickMs;
    check->clock.start();
    check->watchdog.setTimerType(Qt::PreciseTimer);
    check->watchdog.setSingleShot(true);
    check->watchdog.setInterval(int(AppConstants::SERVER_CHOOSER_TIMEOUT * check->tickMs));
    check->watchdog.callOnTimeout(this, [this, check] { terminateTasks(check); });
    check->watchdog.start();
    check->ticks.setTimerType(Qt::PreciseTimer);
    check->ticks.setSingleShot(true);
    check->ticks.callOnTimeout(this, [this, check] { tick(check); });
    armTick(check);

    for (const auto& handler : check->tasks) {
        startCopy(handler.get());
    }
}

void ServerChooser::armTick(Check* check)
{
    const qint64 next = qint64(check->elapsed + 1) * check->tickMs - check->clock.elapsed();
    check->ticks.start(int(std::clamp<qint64>(next, 0, check->tickMs)));
}

void ServerChooser::startCopy(NotificationHandler* handler)
{
    const SshServer& server = *handler->server;
    const QString fileName = QStringLiteral("file_") + server.host() + QLatin1Char('_') + server.port();
    // Host and port come from the network: the copy must land in our own directory, nowhere else.
    if (fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0))) {
        const QString problem = QStringLiteral("Skipping ") + server.host() +
                                QStringLiteral(": its local file would lie outside ") +
                                QMEnv::getQuillmereDirAsString();
        QMetaObject::invokeMethod(
            this, [this, handler, problem] { copyEnded(handler, problem); }, Qt::QueuedConnection);
        return;
    }
    const QString localFile = QMEnv::getQuillmereDirAsString() + QLatin1Char('/') + fileName;
    const QString tool = ResourceDir::file(QStringLiteral("zazi"));

    auto* process = new ChildProcess;
    handler->process = process;
    const QString pwfile = process->addSecretInput(password.toUtf8());
    if (pwfile.isEmpty()) {
        const QString problem = QStringLiteral("The password can not be handed to the copy tool.");
        QMetaObject::invokeMethod(
            this, [this, handler, problem] { copyEnded(handler, problem); }, Qt::QueuedConnection);
        return;
    }
    connect(process, &ChildProcess::output, this,
            [this, handler](const QByteArray& chunk) { dataReady(handler, chunk); });
    connect(process, &ChildProcess::ended, this, [this, handler](int, bool) { copyEnded(handler, QString()); });
    connect(process, &ChildProcess::failedToStart, this, [this, handler](const QString& error) {
        copyEnded(handler, QStringLiteral("The copy tool can not be started: ") + error);
    });
    process->start(tool, {QStringLiteral("-P"), server.port(), QStringLiteral("-pwfile"), pwfile,
                          id + QLatin1Char('@') + server.host() + QLatin1Char(':') + remoteFileName, localFile});
}

void ServerChooser::dataReady(NotificationHandler* handler, const QByteArray& chunk)
{
    QM_LOG_AS("dataReady", QStringLiteral("--- ") + QString::fromUtf8(chunk) + QStringLiteral(" ---"));
    if (handler->totalOutput.append(chunk)) {
        QM_LOG_AS("dataReady", QStringLiteral("The program enters Y"));
        handler->process->write(QByteArrayLiteral("y"));
    }
}

void ServerChooser::copyEnded(NotificationHandler* handler, const QString& problem)
{
    if (handler->ended) {
        return;
    }
    handler->ended = true;
    Check* check = handler->check;
    SshServer& server = *handler->server;

    if (problem.isEmpty()) {
        QM_LOG_AS("scpTerminated", QStringLiteral("scpTerminated is invoked."));
    } else {
        QM_LOG_AS("connect(_:task:)", problem);
    }
    const QString output = handler->totalOutput.text();
    QM_LOG_AS("scpTerminated", QStringLiteral("totalOutput:\n") + output);
    const QString last = CopySpeedParser::lastPiece(output);
    QM_LOG_AS("connect(_:task:)", last);
    // A last piece longer than we keep is no progress line of the tool.
    const double speed = handler->totalOutput.isTruncated() ? 0.0 : CopySpeedParser::speedOf(last);
    QM_LOG_AS("connect(_:task:)", QStringLiteral("=== ") + server.host() + QStringLiteral(" (") + server.port() +
                                      QStringLiteral(")  SPEED: ") + formatDouble(speed) + QStringLiteral(" ==="));
    server.setSpeed(speed);
    check->isDownloadFinished = true;
    if (check->allEnded()) {
        check->watchdog.stop();
        scheduleReap();
    }

    const QPointer<ServerChooser> self(this);
    const SshServerPtr measured = handler->server;
    NotificationCenter::defaultCenter().post(AppConstants::QM_CHECK_NETWORK_SPEED_UPDATE);
    if (self) {
        Q_EMIT speedMeasured(measured);
    }
}

void ServerChooser::tick(Check* check)
{
    const int reached =
        int(qMin<qint64>(check->clock.elapsed() / check->tickMs, AppConstants::SERVER_CHOOSER_WAITING_MAX_TIME));
    if (reached <= check->elapsed) {
        armTick(check); // woken a little early
        return;
    }
    check->elapsed = reached;
    const bool finished = check->isDownloadFinished && check->elapsed > AppConstants::SERVER_CHOOSER_WAITING_MIN_TIME;
    const bool timeUp = check->elapsed >= AppConstants::SERVER_CHOOSER_WAITING_MAX_TIME;
    if (!finished && !timeUp) {
        armTick(check);
    }
    const QPointer<ServerChooser> self(this);
    Q_EMIT waitProgress(check->elapsed, AppConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
    if (!self || !(finished || timeUp)) {
        return;
    }
    if (finished) {
        QM_LOG_AS("checkNetworkSpeed", QStringLiteral("Download is finished"));
    }
    uploadResult(check);
}

void ServerChooser::terminateTasks(Check* check)
{
    QM_LOG_AS("terminateTasks", QStringLiteral("terminateTask is invoked after 90sec."));
    for (const auto& handler : check->tasks) {
        if (handler->process && handler->process->isRunning()) {
            handler->process->stop(KillGraceMs);
        }
    }
}

void ServerChooser::termiante()
{
    QM_LOG_AS("termiante()", QStringLiteral("ServerChooser termiante is invoked."));
    for (const auto& check : m_checks) {
        for (const auto& handler : check->tasks) {
            if (handler->process && handler->process->isRunning()) {
                handler->process->stop(KillGraceMs);
            }
        }
    }
}

int ServerChooser::runningCopies() const
{
    int running = 0;
    for (const auto& check : m_checks) {
        for (const auto& handler : check->tasks) {
            running += handler->process && handler->process->isRunning() ? 1 : 0;
        }
    }
    return running;
}

void ServerChooser::uploadResult(Check* check)
{
    QM_LOG_AS("uploadResult", QStringLiteral("uploadResult is inovoked."));
    const QByteArray body = SpeedReport::body(id, check->servers);
    const QString host = m_reportUrl.host();
    auto failed = [host](const QString& error) {
        QM_LOG_AS("uploadResult", QStringLiteral("Can not send the result data to ") + host + QStringLiteral("."));
        QM_LOG_AS("uploadResult", error);
    };
    if (!m_http) {
        failed(QStringLiteral("No HTTP client is set."));
        finishCheck(check);
        return;
    }
    const QPointer<ServerChooser> self(this);
    m_http->post(m_reportUrl, body, SpeedReport::contentType(), [self, check, failed](const HttpResult& result) {
        if (!self) {
            return;
        }
        if (!result.arrived) {
            failed(result.error);
        } else if (result.status >= 400) {
            failed(QStringLiteral("The service answered with HTTP status %1.").arg(result.status));
        } else {
            QM_LOG_AS("uploadResult", QStringLiteral("Result has benn uploaded."));
        }
        self->finishCheck(check);
    });
}

void ServerChooser::finishCheck(Check* check)
{
    check->reported = true;
    const SshServerList servers = check->servers;
    const Done done = std::move(check->done);
    check->done = nullptr;
    scheduleReap();
    if (done) {
        done(servers);
    }
}

void ServerChooser::scheduleReap()
{
    if (m_reapScheduled) {
        return;
    }
    m_reapScheduled = true;
    QMetaObject::invokeMethod(this, &ServerChooser::reap, Qt::QueuedConnection);
}

void ServerChooser::reap()
{
    m_reapScheduled = false;
    for (auto it = m_checks.begin(); it != m_checks.end();) {
        Check* check = it->get();
        if (!check->reported || !check->allEnded()) {
            ++it;
            continue;
        }
        for (const auto& handler : check->tasks) {
            if (handler->process) {
                handler->process->disconnect(this);
                handler->process->deleteLater();
                handler->process = nullptr;
            }
        }
        it = m_checks.erase(it);
    }
}

} // namespace qm
