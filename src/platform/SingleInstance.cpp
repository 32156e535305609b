#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace qm {

namespace {
const QByteArray kRaise = QByteArrayLiteral("raise");
// Tokens are short printable words; anything else is not passed on to the compositor.
constexpr int kMaxTokenLength = 256;

bool plausibleToken(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > kMaxTokenLength) {
        return false;
    }
    for (const char c : token) {
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}
// The primary may still be between taking the lock and listening.
constexpr int kConnectWindowMs = 3000;
} // namespace

SingleInstance::SingleInstance(const QString& dir, QObject* parent)
    : QObject(parent)
    , m_dir(dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : dir)
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim()
{
    if (m_dir.isEmpty() || !QDir().mkpath(m_dir)) {
        std::fprintf(stderr, "quillmere: no runtime directory; running without the one-instance check\n");
        return Role::Primary;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: only a lock whose process has gone counts as stale.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        if (!listen()) {
            std::fprintf(stderr, "quillmere: cannot listen on %s\n", qPrintable(socketPath()));
        }
        return Role::Primary;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        std::fprintf(stderr, "quillmere: cannot use %s; running without the one-instance check\n",
                     qPrintable(lockPath()));
        return Role::Primary;
    }
    if (!askPrimary()) {
        std::fprintf(stderr, "quillmere: the running instance did not answer\n");
    }
    return Role::Secondary;
}

bool SingleInstance::listen()
{
    // A socket file left by a crashed instance would make listen() fail; the lock says it is ours now.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    return;
                }
                // "raise" alone, or followed by one blank and the later launch's activation token.
                const QByteArray line = peer->readLine(kMaxTokenLength + 16).chopped(1);
                if (line == kRaise) {
                    Q_EMIT activationRequested(QString());
                } else if (line.startsWith(kRaise + ' ')) {
                    const QByteArray token = line.mid(kRaise.size() + 1);
                    Q_EMIT activationRequested(plausibleToken(token) ? QString::fromLatin1(token) : QString());
                }
                peer->disconnectFromServer();
            });
        }
    });
    return m_server->listen(socketPath());
}

bool SingleInstance::askPrimary()
{
    QDeadlineTimer deadline(kConnectWindowMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(raiseRequest());
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return written;
        }
        QThread::msleep(100);
    }
    return false;
}

QByteArray SingleInstance::raiseRequest()
{
    // The desktop hands a launch its token; the window that comes forward is the primary's.
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    return plausibleToken(token) ? kRaise + ' ' + token + '\n' : kRaise + '\n';
}

} // namespace qm
