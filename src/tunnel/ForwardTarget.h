#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

namespace qm {

// A tunnel's local forward as the front uses it: the loopback port the tool listens on, and where
// the tool holds that listener (/proc/PID/fd/N and the link it shows while the listener is open).
// Once the link reads differently the tool has let go of the port and nothing more may go there.
struct ForwardTarget {
    quint16 port = 0;
    QByteArray listenerFd;
    QByteArray listenerLink;
    // The tool and the relay's port it connects to: how the relay takes what it is sent.
    qint64 toolPid = 0;
    quint16 relayPort = 0;

    bool isValid() const { return port != 0; }
    // True while the tunnel tool still holds its listener; once it lets go, whoever binds the port
    // next must get nothing.
    bool isStillHeld() const;
};

} // namespace qm

Q_DECLARE_METATYPE(qm::ForwardTarget)
