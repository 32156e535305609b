/*
 * Decides whether a process's connection-sharing listener sits in a private directory. check reads
 * /proc/net/unix, listenersIn keeps the process's listening sockets whose paths lie under the
 * sharing root, and privacyProblem inspects with lstat the directory right under that root. One
 * listener in a directory that is not private makes the result NotPrivate; no listener gives
 * NotYet.
 */
#include "tunnel/SharingSocket.h"

#include "tunnel/ProcessSockets.h"

#include <QList>

#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {
const QByteArray kSharingRoot("/tmp/putty-connshare.");
// __SO_ACCEPTCON in /proc/net/unix's Flags column: a listening socket.
constexpr uint kListening = 0x00010000;
} // namespace

QList<QByteArray> SharingSocket::listenersIn(const QByteArray& table, const QSet<quint64>& inodes)
{
    QList<QByteArray> paths;
    // "Num RefCount Protocol Flags Type St Inode Path"
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Unnamed sockets have no eighth path field and are skipped.
        if (f.size() < 8 || !f[0].endsWith(':')) {
            continue;
        }
        bool flagsOk = false;
        bool inodeOk = false;
        const uint flags = f[3].toUInt(&flagsOk, 16);
        const quint64 inode = f[6].toULongLong(&inodeOk);
        if (flagsOk && inodeOk && (flags & kListening) && inodes.contains(inode) && f[7].startsWith(kSharingRoot) &&
            !f[7].contains("/../")) {
            paths.append(f[7]);
        }
    }
    return paths;
}

QString SharingSocket::privacyProblem(const QByteArray& dir)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link, even to a private directory, fails the
    // directory check below.
    if (::lstat(dir.constData(), &st) != 0) {
        return QStringLiteral("%1 cannot be read").arg(QString::fromLocal8Bit(dir));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is not a directory of this user").arg(QString::fromLocal8Bit(dir));
    }
    // Any group or other permission bit counts as open.
    if ((st.st_mode & 077) != 0) {
        return QStringLiteral("%1 is open to other users").arg(QString::fromLocal8Bit(dir));
    }
    return {};
}

SharingSocket::State SharingSocket::check(qint64 pid)
{
    const QList<QByteArray> paths =
        listenersIn(ProcessSockets::readProcFile(QStringLiteral("/proc/net/unix")), ProcessSockets::of(pid));
    if (paths.isEmpty()) {
        return State::NotYet;
    }
    for (const QByteArray& path : paths) {
        // /tmp/putty-connshare.USER/NAME/socket: the top directory is the one others could have made.
        const qsizetype end = path.indexOf('/', kSharingRoot.size());
        // A path with no slash after the root's name has no directory to check and counts as not
        // private.
        if (end < 0 || !privacyProblem(path.left(end)).isEmpty()) {
            return State::NotPrivate;
        }
    }
    return State::Held;
}

} // namespace qm
