#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qm {

// A tunnel as the front uses it. The tunnel tool shares its SSH connection through a socket only
// this user can reach; each connection the front carries goes through a downstream tool started
// from `program` with `downstreamArguments`, which joins that connection and never logs in itself.
// No TCP port is opened for it, so no other account can reach the relay through us.
struct ForwardTarget {
    // Tells tunnels apart; never reused within a run.
    quint64 tunnel = 0;
    QString program;
    QStringList downstreamArguments;
    // The tools' PuTTY profile (PUTTYDIR).
    QString profileDir;
    // The tool holding the relay connection and the relay's port: how the relay takes what it is sent.
    qint64 toolPid = 0;
    quint16 relayPort = 0;

    bool isValid() const { return tunnel != 0; }
};

} // namespace qm

Q_DECLARE_METATYPE(qm::ForwardTarget)
