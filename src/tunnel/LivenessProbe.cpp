#include "tunnel/LivenessProbe.h"

#include "tunnel/Downstream.h"

#include <QLocalSocket>
#include <QTimer>

namespace qm {

// A request line with no host to go to: the proxy answers 400 without connecting anywhere.
const QByteArray LivenessProbe::kRequest("OPTIONS * HTTP/1.0\r\n\r\n");

LivenessProbe::LivenessProbe(Downstream* way, std::function<void(bool)> done, QObject* parent)
    : QObject(parent)
    , m_way(way)
    , m_done(std::move(done))
{
    m_way->setParent(this);
    QLocalSocket* socket = m_way->socket();
    connect(socket, &QLocalSocket::readyRead, this, [this] { finish(true); });
    // The channel closed by the relay's side is an answer too.
    connect(m_way, &Downstream::ended, this, [this] { finish(m_sent && !m_way->failedToStart()); });
    if (socket->state() != QLocalSocket::ConnectedState) {
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    m_sent = true;
    socket->write(kRequest);
}

LivenessProbe::~LivenessProbe()
{
    m_way->disconnect(this);
    m_way->socket()->disconnect(this);
}

void LivenessProbe::finish(bool answered)
{
    if (!m_done) {
        return;
    }
    const auto done = std::move(m_done);
    m_done = nullptr;
    m_way->disconnect(this);
    m_way->socket()->disconnect(this);
    done(answered);
}

} // namespace qm
