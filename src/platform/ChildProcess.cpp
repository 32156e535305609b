/*
 * Runs one external tool at a time through a QProcess, each child leading its own process group
 * registered with ProcessGuardian so the whole group can be signalled and ended. start() checks
 * the program and installs a child-side modifier that sets up the group, the parent-death signal,
 * the inherited secret pipes and the priority, then launches. Output flows out through drain(),
 * and onFinished() or a queued failedToStart closes a run, with m_endReported keeping a run from
 * being reported twice. stop() sends SIGTERM and arms a grace timer that escalates to SIGKILL.
 * dispose() cuts every connection so the object deletes itself after the child is reaped.
 */
#include "platform/ChildProcess.h"

#include "platform/ProcessGuardian.h"

#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qm {

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    m_graceTimer.setSingleShot(true);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ChildProcess::drain);
    connect(m_process, &QProcess::finished, this, &ChildProcess::onFinished);
    // A failed exec shows up here; m_endReported keeps a later onFinished() from emitting ended()
    // on top of the queued failedToStart.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess reports a failed exec from inside start(); the owner hears of it from the event loop.
        if (error == QProcess::FailedToStart && !m_endReported) {
            m_endReported = true;
            reportFailureLater(m_process->errorString());
        }
    });
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        if (isRunning()) {
            ProcessGuardian::signalGroup(pid_t(m_group), SIGKILL);
            Q_EMIT killedAfterGrace();
        }
    });
}

ChildProcess::~ChildProcess()
{
    closeSecretFds();
    if (m_process->state() != QProcess::NotRunning) {
        // Owners hand running children to dispose(); this is the last resort. Nothing waits here: the
        // process object outlives us until the killed child has been reaped.
        QProcess* orphan = m_process;
        // Cut off from this object so that finished() can no longer reach a destroyed owner; the
        // orphan deletes itself once the killed child is reaped.
        orphan->disconnect(this);
        orphan->setParent(nullptr);
        QObject::connect(orphan, &QProcess::finished, orphan, &QObject::deleteLater);
        ProcessGuardian::signalGroup(pid_t(m_group), SIGKILL);
    }
    endGroup();
}

QString ChildProcess::addSecretInput(const QByteArray& secret)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any other child; only the modifier in start() clears it, in
    // the child meant to read it.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    // A pipe holds 64 KiB; a password fits without a reader.
    qsizetype written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(fds[1], secret.constData() + written, size_t(secret.size() - written));
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ::close(fds[1]);
    m_secretFds.append(fds[0]);
    return QStringLiteral("/dev/fd/%1").arg(fds[0]);
}

void ChildProcess::setWorkingDirectory(const QString& dir)
{
    m_process->setWorkingDirectory(dir);
}

void ChildProcess::setEnvironmentVariable(const QString& name, const QString& value)
{
    QProcessEnvironment environment = m_process->processEnvironment();
    // Empty means no environment was set yet; starting from the system one keeps the inherited
    // variables, which would otherwise all be dropped.
    if (environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
    }
    environment.insert(name, value);
    m_process->setProcessEnvironment(environment);
}

void ChildProcess::setPipes(bool withPipes)
{
    m_withPipes = withPipes;
    m_process->setProcessChannelMode(withPipes ? QProcess::MergedChannels : QProcess::ForwardedChannels);
    if (!withPipes) {
        m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
}

void ChildProcess::start(const QString& program, const QStringList& arguments)
{
    // One child at a time: the running one is left as it is.
    if (isRunning()) {
        closeSecretFds();
        reportFailureLater(program + QStringLiteral(" was not started: ") + m_program +
                           QStringLiteral(" is already running."));
        return;
    }
    m_program = program;
    m_endReported = false;
    m_graceTimer.stop();
    endGroup();
    // Checked here: Qt 6.4's QProcess leaves a descriptor open after a failed start.
    if (!QFileInfo(program).isExecutable()) {
        closeSecretFds();
        m_endReported = true;
        reportFailureLater(program + QStringLiteral(" is missing or not executable."));
        return;
    }
    ProcessGuardian::ensureStarted();
    const int guardianFd = ProcessGuardian::registrationFd();
    const pid_t parent = ::getpid();
    // Copied into locals: the modifier runs in the forked child and must not read this object.
    const QList<int> inherit = m_secretFds;
    const int niceIncrement = m_niceIncrement;
    m_process->setChildProcessModifier([parent, inherit, guardianFd, niceIncrement] {
        // Only async-signal-safe calls here: we are between fork and exec.
        ::setpgid(0, 0);
        ProcessGuardian::registerGroupFromChild(guardianFd, ::getpid());
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If we died before the death signal was armed, the child has already been reparented, so
        // it exits with 127 instead of starting the tool.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // Clearing FD_CLOEXEC lets the secret pipes survive exec, so the "/dev/fd/N" arguments
        // stay valid in the tool.
        for (int fd : inherit) {
            ::fcntl(fd, F_SETFD, 0);
        }
        if (niceIncrement > 0) {
            ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + niceIncrement);
        }
    });
    m_process->start(program, arguments);
    if (m_process->state() != QProcess::NotRunning) {
        m_group = m_process->processId();
    }
    closeSecretFds();
}

void ChildProcess::write(const QByteArray& data)
{
    if (m_withPipes && m_process->state() == QProcess::Running) {
        m_process->write(data);
    }
}

void ChildProcess::stop(int graceMs)
{
    if (!isRunning()) {
        return;
    }
    ProcessGuardian::signalGroup(pid_t(m_group), SIGTERM);
    // A repeated stop() sends SIGTERM again but keeps the first call's deadline.
    if (!m_graceTimer.isActive()) {
        m_graceTimer.start(qMax(0, graceMs));
    }
}

void ChildProcess::dispose(int graceMs)
{
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
    // Without a parent the owner's deletion no longer takes this object along; it deletes itself
    // in onFinished() after reaping.
    setParent(nullptr);
    if (!isRunning()) {
        deleteLater();
        return;
    }
    stop(graceMs);
}

bool ChildProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

qint64 ChildProcess::pid() const
{
    return m_process->processId();
}

void ChildProcess::onFinished(int code, QProcess::ExitStatus status)
{
    m_graceTimer.stop();
    drain(); // whatever arrived just before the end is still delivered first
    // The leader is gone; whatever it left running in its group goes with it.
    endGroup();
    if (m_disposed) {
        deleteLater();
        return;
    }
    if (!m_endReported) {
        m_endReported = true;
        Q_EMIT ended(code, status == QProcess::CrashExit);
    }
}

void ChildProcess::reportFailureLater(const QString& error)
{
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (m_disposed) {
                deleteLater();
                return;
            }
            Q_EMIT failedToStart(error);
        },
        Qt::QueuedConnection);
}

void ChildProcess::endGroup()
{
    if (m_group > 0) {
        ::kill(-pid_t(m_group), SIGKILL);
        ProcessGuardian::unregisterGroup(pid_t(m_group));
        m_group = 0;
    }
}

void ChildProcess::closeSecretFds()
{
    for (int fd : std::as_const(m_secretFds)) {
        ::close(fd);
    }
    m_secretFds.clear();
}

void ChildProcess::drain()
{
    if (!m_withPipes) {
        return;
    }
    const QByteArray chunk = m_process->readAllStandardOutput();
    if (!chunk.isEmpty()) {
        Q_EMIT output(chunk);
    }
}

} // namespace qm
