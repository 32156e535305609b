#include "chooser/ServerChooser.h"

#include "chooser/CopyOutput.h"
#include "chooser/CopySpeedParser.h"
#include "chooser/SpeedReport.h"
#include "diagnostics/OutputLogBudget.h"
#include "diagnostics/QMEnv.h"
#include "model/Endpoint.h"
#include "model/QMConstants.h"
#include "model/TextRendering.h"
#include "platform/ChildProcess.h"
#include "platform/FileLimit.h"
#include "platform/HttpClient.h"
#include "platform/QMLogger.h"
#include "platform/ToolProfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>

namespace qm {

namespace {
// A tool that ignores the terminate request is killed after this long.
constexpr int KillGraceMs = 5000;
// Descriptors kept free for everything else while copies run; each running copy holds about three.
constexpr long ReservedFds = 128;
constexpr long FdsPerCopy = 4;
// How far below the application's CPU priority the copies run.
constexpr int CopyNiceIncrement = 10;
// The most of one event-loop turn spent starting copies.
constexpr qint64 StartTurnMs = 10;

qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString relayName(const SshServer& server)
{
    return server.host() + QStringLiteral(" (") + server.port() + QLatin1Char(')');
}
} // namespace

// One copy: the server it measures, the tool's process and all of the tool's output.
struct ServerChooser::NotificationHandler {
    Check* check = nullptr;
    SshServerPtr server;
    ChildProcess* process = nullptr;
    QString localFile;
    CopyOutput totalOutput;
    OutputLogBudget logBudget;
    bool launched = false;
    bool ended = false;
    bool oversized = false;
};

// One call of checkNetworkSpeed: its copies, its wait, its watchdog and its own finished flag.
struct ServerChooser::Check {
    SshServerList servers;
    Done done;
    std::vector<std::unique_ptr<NotificationHandler>> tasks;
    std::size_t nextToStart = 0;
    std::size_t endedCount = 0;
    bool startScheduled = false;
    bool catchUpScheduled = false;
    bool isDownloadFinished = false;
    bool reported = false;
    int elapsed = 0; // whole ticks since the check began, as last seen
    int tickMs = 1000;
    Clock clock;
    qint64 startedAt = 0;
    QTimer ticks;
    QTimer watchdog;

    bool allEnded() const { return endedCount == tasks.size(); }
};

ServerChooser::ServerChooser(const ToolPaths& tools, const QString& id_, const QString& password_,
                             const QString& remoteFileName_, HttpClient* http, const QUrl& reportUrl, QObject* parent)
    : ServerChooser(tools, id_, LoginSecret::make(password_), remoteFileName_, http, reportUrl, parent)
{
}

ServerChooser::ServerChooser(const ToolPaths& tools, const QString& id_, LoginSecretPtr password_,
                             const QString& remoteFileName_, HttpClient* http, const QUrl& reportUrl, QObject* parent)
    : QObject(parent)
    , m_tools(tools)
    , remoteFileName(remoteFileName_)
    , id(id_)
    , password(std::move(password_))
    , m_http(http)
    , m_reportUrl(reportUrl)
    , m_clock(defaultClock())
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
            if (handler->launched && !handler->ended) {
                QFile::remove(handler->localFile);
            }
        }
    }
}

void ServerChooser::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

ServerChooser::Clock& ServerChooser::defaultClock()
{
    static Clock clock;
    return clock;
}

void ServerChooser::setDefaultClock(Clock clock)
{
    defaultClock() = std::move(clock);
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
    if (m_maxRunning == 0) {
        // Every copy at once, as far as the open-files limit allows.
        const long limit = FileLimit::raiseToHard();
        m_maxRunning = int(std::clamp<long>((limit - ReservedFds) / FdsPerCopy, StartBatch, 1 << 20));
    }
    checkLocalDirectory();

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
    check->clock = m_clock ? m_clock : Clock(steadyMs);
    check->startedAt = check->clock();
    check->watchdog.setTimerType(Qt::PreciseTimer);
    check->watchdog.setSingleShot(true);
    check->watchdog.callOnTimeout(this, [this, check] { armWatchdog(check); });
    armWatchdog(check);
    check->ticks.setTimerType(Qt::PreciseTimer);
    check->ticks.setSingleShot(true);
    check->ticks.callOnTimeout(this, [this, check] { tick(check); });
    armTick(check);

    startPending(check);
}

void ServerChooser::checkLocalDirectory() const
{
    // A read-only or missing directory would turn every copy into 0.0 with only the tool's words for it.
    const QString dir = QMEnv::getQuillmereDirAsString();
    QTemporaryFile probe(dir + QStringLiteral("/.write-test-XXXXXX"));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
        QM_LOG_AS("checkNetworkSpeed", QStringLiteral("The speed-test copies can not be written to ") + dir +
                                           QStringLiteral(": ") + probe.errorString());
    }
}

void ServerChooser::startPending(Check* check)
{
    check->startScheduled = false;
    // Starting a process waits until the new child has run up to its exec; on a busy machine that
    // can take tens of milliseconds each, so a turn also ends once it has spent its time.
    QElapsedTimer turn;
    turn.start();
    int started = 0;
    while (check->nextToStart < check->tasks.size() && started < StartBatch && m_running < m_maxRunning) {
        startCopy(check->tasks.at(check->nextToStart++).get());
        ++started;
        if (turn.elapsed() >= StartTurnMs) {
            break;
        }
    }
    // The rest in later turns, so that timers, input and painting get their share in between.
    if (check->nextToStart < check->tasks.size() && m_running < m_maxRunning && !check->startScheduled) {
        check->startScheduled = true;
        QTimer::singleShot(0, this, [this, check] {
            // The check may have been reaped meanwhile.
            if (isLive(check)) {
                startPending(check);
            }
        });
    }
}

bool ServerChooser::isLive(const Check* check) const
{
    return std::any_of(m_checks.begin(), m_checks.end(), [check](const auto& live) { return live.get() == check; });
}

void ServerChooser::catchUpWaits()
{
    // A GUI event loop serves timers only when nothing else is ready: while the copies keep it busy
    // with their output, a due tick or watchdog can be held back for as long as the output flows.
    // The clock says when they are due; the work then goes through the event queue, which is served.
    for (const auto& owned : m_checks) {
        Check* check = owned.get();
        if (check->catchUpScheduled) {
            continue;
        }
        const qint64 now = elapsedMs(check);
        const bool tickDue = check->ticks.isActive() && now >= qint64(check->elapsed + 1) * check->tickMs;
        const bool watchdogDue =
            check->watchdog.isActive() && now >= qint64(QMConstants::SERVER_CHOOSER_TIMEOUT * check->tickMs);
        if (!tickDue && !watchdogDue) {
            continue;
        }
        check->catchUpScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this, check] {
                if (!isLive(check)) {
                    return;
                }
                check->catchUpScheduled = false;
                const QPointer<ServerChooser> self(this);
                if (check->ticks.isActive()) {
                    tick(check);
                }
                if (self && isLive(check) && check->watchdog.isActive()) {
                    armWatchdog(check);
                }
            },
            Qt::QueuedConnection);
    }
}

qint64 ServerChooser::elapsedMs(const Check* check) const
{
    return std::max<qint64>(0, check->clock() - check->startedAt);
}

void ServerChooser::armTick(Check* check)
{
    const qint64 next = qint64(check->elapsed + 1) * check->tickMs - elapsedMs(check);
    check->ticks.start(int(std::clamp<qint64>(next, 0, check->tickMs)));
}

void ServerChooser::armWatchdog(Check* check)
{
    const qint64 due = qint64(QMConstants::SERVER_CHOOSER_TIMEOUT * check->tickMs);
    const qint64 left = due - elapsedMs(check);
    if (left <= 0) {
        check->watchdog.stop(); // it may have been brought forward while still armed
        terminateTasks(check);
        return;
    }
    check->watchdog.start(int(std::min<qint64>(left, check->tickMs)));
}

void ServerChooser::startCopy(NotificationHandler* handler)
{
    SshServer& server = *handler->server;
    server.setHostKeyChanged(false);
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
    handler->localFile = QMEnv::getQuillmereDirAsString() + QLatin1Char('/') + fileName;
    const QString tool = m_tools.zazi;
    const QString pin = ToolProfile::pinFor(m_tools, server.host());
    QString refusal;
    const QString profile = QMEnv::prepareToolProfileDir(m_tools.puttyDir, &refusal);
    if (!profile.isEmpty()) {
        refusal.clear(); // a fallback profile serves; the tunnel logs why
    }
    if (!pin.isEmpty() && !Endpoint::isValidHostKeyPin(pin)) {
        refusal =
            QStringLiteral("The pinned host key of ") + relayName(server) + QStringLiteral(" is not a fingerprint");
    }
    if (ToolProfile::leftOutByPins(m_tools, server.host())) {
        refusal = QStringLiteral("The deployment pins other relays, not ") + relayName(server);
    }
    if (!refusal.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, handler, refusal] { copyEnded(handler, refusal + QStringLiteral("; no copy from there.")); },
            Qt::QueuedConnection);
        return;
    }
    if (!pin.isEmpty()) {
        handler->totalOutput.expectNoQuestion();
    }

    auto* process = new ChildProcess;
    ToolProfile::apply(*process, profile);
    // Hundreds of copies at once must not take the CPU from the GUI thread that reads them.
    process->setLowerPriority(CopyNiceIncrement);
    handler->process = process;
    handler->launched = true;
    ++m_running;
    const QString pwfile =
        password && !password->isForgotten() ? process->addSecretInput(password->bytes()) : QString();
    if (pwfile.isEmpty()) {
        const QString problem = QStringLiteral("The password can not be handed to the copy tool.");
        QMetaObject::invokeMethod(
            this, [this, handler, problem] { copyEnded(handler, problem); }, Qt::QueuedConnection);
        return;
    }
    connect(process, &ChildProcess::output, this,
            [this, handler](const QByteArray& chunk) { dataReady(handler, chunk); });
    connect(process, &ChildProcess::ended, this, [this, handler](int, bool) { copyEnded(handler, QString()); });
    // Queued: a start failure may be reported from inside start(), while the check is still being set up.
    connect(
        process, &ChildProcess::failedToStart, this,
        [this, handler](const QString& error) {
            copyEnded(handler, QStringLiteral("The copy tool can not be started: ") + error);
        },
        Qt::QueuedConnection);
    QStringList arguments = ToolProfile::copyOptions();
    if (!pin.isEmpty()) {
        arguments << QStringLiteral("-hostkey") << pin;
    }
    arguments << QStringList{QStringLiteral("-P"),
                             server.port(),
                             QStringLiteral("-pwfile"),
                             pwfile,
                             id + QLatin1Char('@') + server.host() + QLatin1Char(':') + remoteFileName,
                             handler->localFile};
    process->start(tool, arguments);
}

void ServerChooser::stopCopy(NotificationHandler* handler)
{
    ChildProcess* process = handler->process;
    if (process && process->isRunning()) {
        process->stop(KillGraceMs);
    }
}

// Only the rate counts: a relay that sends more than any test file must not fill the disk.
bool ServerChooser::abandonIfOversized(NotificationHandler* handler)
{
    if (handler->oversized || handler->ended || handler->localFile.isEmpty()) {
        return handler->oversized;
    }
    const qint64 size = QFileInfo(handler->localFile).size();
    if (size <= MaxCopyBytes) {
        return false;
    }
    handler->oversized = true;
    QM_LOG_AS(
        "dataReady",
        QStringLiteral("The copy from ") + relayName(*handler->server) +
            QStringLiteral(" passed %1 MiB; it is abandoned and counts as 0.0.").arg(MaxCopyBytes / (1024 * 1024)));
    stopCopy(handler);
    return true;
}

void ServerChooser::dataReady(NotificationHandler* handler, const QByteArray& chunk)
{
    catchUpWaits();
    if (abandonIfOversized(handler)) {
        return;
    }
    if (handler->logBudget.admit(chunk.size())) {
        QM_LOG_AS("dataReady", QStringLiteral("--- ") + QString::fromUtf8(chunk) + QStringLiteral(" ---"));
    }
    CopyOutput& output = handler->totalOutput;
    const bool keyWasChanged = output.hostKeyChanged();
    const int percentBefore = output.percent();
    if (output.append(chunk)) {
        QM_LOG_AS("dataReady", QStringLiteral("The program enters Y"));
        handler->process->write(QByteArrayLiteral("y"));
    }
    if (output.hostKeyChanged() && !keyWasChanged) {
        // Never answered: abandon the copy now rather than leave it at the prompt for the whole wait.
        handler->server->setHostKeyChanged(true);
        QM_LOG_AS("dataReady", QStringLiteral("The host key of ") + relayName(*handler->server) +
                                   QStringLiteral(" has changed; its copy is abandoned and the relay is left out "
                                                  "of the choice."));
        stopCopy(handler);
        return;
    }
    if (output.percent() != percentBefore) {
        Q_EMIT copyProgress(handler->server.get(), output.percent() / 100.0);
    }
}

void ServerChooser::copyEnded(NotificationHandler* handler, const QString& problem)
{
    if (handler->ended) {
        return;
    }
    catchUpWaits();
    handler->ended = true;
    Check* check = handler->check;
    ++check->endedCount;
    SshServer& server = *handler->server;
    if (handler->launched) {
        --m_running;
    }

    if (problem.isEmpty()) {
        QM_LOG_AS("scpTerminated", QStringLiteral("scpTerminated is invoked."));
    } else {
        QM_LOG_AS("connect(_:task:)", problem);
    }
    OutputLogBudget& budget = handler->logBudget;
    const QString output = handler->totalOutput.text();
    QM_LOG_AS("scpTerminated", QStringLiteral("totalOutput:\n") + budget.fit(output));
    const QString last = CopySpeedParser::lastPiece(output);
    QM_LOG_AS("connect(_:task:)", budget.fit(last));
    const QString leftOut = budget.leftOutLine();
    if (!leftOut.isEmpty()) {
        QM_LOG_AS("connect(_:task:)", leftOut);
    }
    // A last piece longer than we keep is no progress line of the tool.
    const double speed =
        handler->totalOutput.isTruncated() || handler->totalOutput.hostKeyChanged() || handler->oversized
            ? 0.0
            : CopySpeedParser::speedOf(last);
    QM_LOG_AS("connect(_:task:)", QStringLiteral("=== ") + server.host() + QStringLiteral(" (") + server.port() +
                                      QStringLiteral(")  SPEED: ") + formatDouble(speed) + QStringLiteral(" ==="));
    if (output.contains(QStringLiteral(": Cannot create file")) || output.contains(QStringLiteral(": Write error"))) {
        QM_LOG_AS("connect(_:task:)", QStringLiteral("The copy from ") + relayName(server) +
                                          QStringLiteral(" can not be written to ") + handler->localFile +
                                          QStringLiteral(": the disk is full or the directory is not writable."));
    }
    // Only the rate counts; the copy itself would fill the disk over many relays and logins.
    if (!handler->localFile.isEmpty()) {
        QFile::remove(handler->localFile);
    }
    // An earlier check's copy that outlived its stop must not undo what a later check measured.
    if (measuredByLaterCheck(handler)) {
        QM_LOG_AS("connect(_:task:)", QStringLiteral("A later check has measured ") + relayName(server) +
                                          QStringLiteral(" already; this copy's speed is not kept."));
    } else {
        server.setSpeed(speed);
    }
    check->isDownloadFinished = true;
    if (check->allEnded()) {
        check->watchdog.stop();
        scheduleReap();
    }
    // A slot is free for a copy that waited for one.
    for (const auto& waiting : m_checks) {
        if (waiting->nextToStart < waiting->tasks.size()) {
            startPending(waiting.get());
            break;
        }
    }

    // A receiver may delete this chooser, and with it the handler.
    const SshServerPtr measured = handler->server;
    Q_EMIT speedMeasured(measured);
}

void ServerChooser::tick(Check* check)
{
    for (const auto& handler : check->tasks) {
        if (handler->launched) {
            abandonIfOversized(handler.get());
        }
    }
    const int reached =
        int(qMin<qint64>(elapsedMs(check) / check->tickMs, QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME));
    if (reached <= check->elapsed) {
        armTick(check); // woken a little early
        return;
    }
    check->elapsed = reached;
    const bool finished = check->isDownloadFinished && check->elapsed > QMConstants::SERVER_CHOOSER_WAITING_MIN_TIME;
    const bool timeUp = check->elapsed >= QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME;
    if (!finished && !timeUp) {
        armTick(check);
    } else {
        check->ticks.stop(); // it may have been brought forward while still armed
    }
    const QPointer<ServerChooser> self(this);
    Q_EMIT waitProgress(check->elapsed, QMConstants::SERVER_CHOOSER_WAITING_MAX_TIME);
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
    QM_LOG_AS("termiante()", QStringLiteral("ServerChooser termiante is invoked."));
    // Only this check's copies: a later check's are on their own watchdog.
    stopCheck(check);
}

void ServerChooser::termiante()
{
    QM_LOG_AS("termiante()", QStringLiteral("ServerChooser termiante is invoked."));
    for (const auto& check : m_checks) {
        stopCheck(check.get());
    }
}

void ServerChooser::stopCheck(Check* check)
{
    // Copies not started yet never will be; they end like terminated ones.
    std::vector<NotificationHandler*> unstarted;
    for (; check->nextToStart < check->tasks.size(); ++check->nextToStart) {
        unstarted.push_back(check->tasks.at(check->nextToStart).get());
    }
    for (const auto& handler : check->tasks) {
        stopCopy(handler.get());
    }
    for (NotificationHandler* handler : unstarted) {
        QMetaObject::invokeMethod(
            this,
            [this, check, handler] {
                if (isLive(check)) {
                    copyEnded(handler, QStringLiteral("The copy was stopped before it started."));
                }
            },
            Qt::QueuedConnection);
    }
}

bool ServerChooser::measuredByLaterCheck(const NotificationHandler* handler) const
{
    bool later = false;
    for (const auto& check : m_checks) {
        if (check.get() == handler->check) {
            later = true;
            continue;
        }
        if (!later) {
            continue;
        }
        for (const auto& other : check->tasks) {
            if (other->server == handler->server && other->ended) {
                return true;
            }
        }
    }
    return false;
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
