#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace qm {

// The socket through which the tunnel tool (plink -share) lets downstream tools use its connection.
// plink keeps it under /tmp/putty-connshare.USER/ and uses it only when that directory is the
// user's own and closed to everyone else; we check the same before any connection goes through it.
class SharingSocket {
public:
    enum class State {
        Held,       // `pid` listens on a sharing socket in a directory of ours, mode 0700
        NotYet,     // no such listener (yet)
        NotPrivate, // the sharing directory is another account's, or open to others
    };

    static State check(qint64 pid);
    // The listening sharing sockets among `inodes` in /proc/net/unix's `table`, by path.
    static QList<QByteArray> listenersIn(const QByteArray& table, const QSet<quint64>& inodes);
    // Empty when `dir` is a directory of the effective user closed to others, else why not.
    static QString privacyProblem(const QByteArray& dir);
};

} // namespace qm
