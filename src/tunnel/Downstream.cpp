/*
 * Starts one downstream tool joined to a Unix socket pair: our end becomes the QLocalSocket
 * callers use, and the other end serves as the tool's standard streams. That other end stays open
 * here so its unread bytes can be measured. A normal end, a failed start or a failed socket pair
 * each lead to one ended() carrying the start of what the tool wrote.
 */
#include "tunnel/Downstream.h"

#include "platform/ChildProcess.h"
#include "platform/ToolProfile.h"

#include <QLocalSocket>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {
constexpr int kKillGraceMs = 1000;
// Enough of the tool's complaint for a log line.
constexpr qsizetype kSaidLimit = 512;
} // namespace

Downstream::Downstream(const ForwardTarget& target, QObject* parent)
    : QObject(parent)
    , m_socket(new QLocalSocket(this))
{
    m_started.start();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        m_failedToStart = true;
        // Posted rather than emitted, so a caller that connects to ended() after construction
        // still hears it.
        QTimer::singleShot(0, this, [this] { Q_EMIT ended(QByteArrayLiteral("no socket pair")); });
        return;
    }
    m_peerFd = pair[1];
    m_socket->setSocketDescriptor(pair[0]);
    m_tool = new ChildProcess(this);
    if (!target.profileDir.isEmpty()) {
        ToolProfile::apply(*m_tool, target.profileDir);
    }
    m_tool->setStreamsFd(m_peerFd);
    connect(m_tool, &ChildProcess::output, this, [this](const QByteArray& chunk) {
        // Keeps at most kSaidLimit bytes in all: with 500 kept, a 100-byte chunk adds only its
        // first 12.
        if (m_said.size() < kSaidLimit) {
            m_said += chunk.left(kSaidLimit - m_said.size());
        }
    });
    connect(m_tool, &ChildProcess::ended, this, &Downstream::toolEnded);
    connect(m_tool, &ChildProcess::failedToStart, this, [this](const QString& error) {
        m_said = error.toUtf8();
        m_failedToStart = true;
        toolEnded();
    });
    // Set before start() so that a start failure still passes toolEnded()'s guard and is reported.
    m_running = true;
    m_tool->start(target.program, target.downstreamArguments);
}

Downstream::~Downstream()
{
    // Detached first, so aborting the socket calls nothing back here.
    m_socket->disconnect(this);
    m_socket->abort();
    if (m_tool) {
        m_tool->dispose(kKillGraceMs);
    }
    if (m_peerFd >= 0) {
        ::close(m_peerFd);
    }
}

bool Downstream::isUsable() const
{
    return m_running && m_socket->state() == QLocalSocket::ConnectedState;
}

qint64 Downstream::unreadByTool() const
{
    int unread = 0;
    if (m_peerFd < 0 || ::ioctl(m_peerFd, SIOCINQ, &unread) != 0) {
        return 0;
    }
    return unread;
}

void Downstream::toolEnded()
{
    // Runs once, although both ended and failedToStart lead here.
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_tool) {
        m_tool->deleteLater();
        m_tool = nullptr;
    }
    // Now our end reads the end of the stream.
    if (m_peerFd >= 0) {
        ::close(m_peerFd);
        m_peerFd = -1;
    }
    Q_EMIT ended(m_said.trimmed());
}

} // namespace qm
