#pragma once

#include "tunnel/ForwardTarget.h"

#include <QObject>

#include <functional>

class QTcpSocket;

namespace qm {

// One check of a tunnel: a request line through the tunnel's forward that the relay's proxy answers
// itself (an error), so nothing leaves the relay. Whatever comes back first, a byte or the end of the
// connection, is an answer: the relay's side of the tunnel is alive.
class LivenessProbe : public QObject {
    Q_OBJECT
public:
    static const QByteArray kRequest;

    // `done(true)` on an answer, `done(false)` when the forward could not be reached or is no longer
    // the tool's; at most once, from the event loop.
    LivenessProbe(const ForwardTarget& target, std::function<void(bool)> done, QObject* parent = nullptr);
    ~LivenessProbe() override;

private:
    void finish(bool answered);

    ForwardTarget m_target;
    std::function<void(bool)> m_done;
    QTcpSocket* m_socket;
    bool m_sent = false;
};

} // namespace qm
