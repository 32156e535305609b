#pragma once

#include <QObject>

#include <functional>

namespace qm {

class Downstream;

// One check of a tunnel: a request line through a downstream of the tunnel that the relay's proxy
// answers itself (an error), so nothing leaves the relay. Whatever comes back first, a byte or the end
// of the channel, is an answer: the relay's side of the tunnel is alive.
class LivenessProbe : public QObject {
    Q_OBJECT
public:
    static const QByteArray kRequest;

    // Owns `way`. `done(true)` on an answer, `done(false)` when the downstream could not carry the
    // request at all; at most once, from the event loop.
    LivenessProbe(Downstream* way, std::function<void(bool)> done, QObject* parent = nullptr);
    ~LivenessProbe() override;

private:
    void finish(bool answered);

    Downstream* m_way;
    std::function<void(bool)> m_done;
    bool m_sent = false;
};

} // namespace qm
