#include "platform/ChildProcess.h"

#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qm {

namespace {
constexpr int kOrphanKillGraceMs = 2000;
}

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ChildProcess::drain);
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        drain(); // whatever arrived just before the end is still delivered first
        if (!m_endReported) {
            m_endReported = true;
            Q_EMIT ended(code, status == QProcess::CrashExit);
        }
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !m_endReported) {
            m_endReported = true;
            Q_EMIT failedToStart(m_process->errorString());
        }
    });
}

ChildProcess::~ChildProcess()
{
    closeSecretFds();
    if (m_process->state() == QProcess::NotRunning) {
        return;
    }
    // Never wait here (QProcess's own destructor would): the process object is handed over, asked to
    // end, killed after a grace, and deleted by the event loop once the child has been reaped.
    QProcess* orphan = m_process;
    orphan->disconnect(this);
    orphan->setParent(nullptr);
    QObject::connect(orphan, &QProcess::finished, orphan, &QObject::deleteLater);
    orphan->terminate();
    QTimer::singleShot(kOrphanKillGraceMs, orphan, [orphan] { orphan->kill(); });
}

QString ChildProcess::addSecretInput(const QByteArray& secret)
{
    int fds[2];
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
    m_program = program;
    m_endReported = false;
    // Checked here: Qt 6.4's QProcess leaves a descriptor open after a failed start.
    if (!QFileInfo(program).isExecutable()) {
        closeSecretFds();
        m_endReported = true;
        const QString error = program + QStringLiteral(" is missing or not executable.");
        QMetaObject::invokeMethod(
            this, [this, error] { Q_EMIT failedToStart(error); }, Qt::QueuedConnection);
        return;
    }
    const pid_t parent = ::getpid();
    const QList<int> inherit = m_secretFds;
    m_process->setChildProcessModifier([parent, inherit] {
        // Only async-signal-safe calls here: we are between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        for (int fd : inherit) {
            ::fcntl(fd, F_SETFD, 0);
        }
    });
    m_process->start(program, arguments);
    closeSecretFds();
}

void ChildProcess::write(const QByteArray& data)
{
    if (m_withPipes && m_process->state() == QProcess::Running) {
        m_process->write(data);
    }
}

void ChildProcess::terminate()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
    }
}

void ChildProcess::kill()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
    }
}

bool ChildProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

qint64 ChildProcess::pid() const
{
    return m_process->processId();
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
