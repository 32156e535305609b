#include "tunnel/LivenessProbe.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace qm {

// A request line with no host to go to: the proxy answers 400 without connecting anywhere.
const QByteArray LivenessProbe::kRequest("OPTIONS * HTTP/1.0\r\n\r\n");

LivenessProbe::LivenessProbe(const ForwardTarget& target, std::function<void(bool)> done, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_done(std::move(done))
    , m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        if (!m_target.isStillHeld()) {
            finish(false);
            return;
        }
        m_sent = true;
        m_socket->write(kRequest);
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { finish(true); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(m_sent); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            finish(m_sent);
        }
    });
    // A port the tool has let go of gets not even a connection: another program may hold it now.
    if (!m_target.isStillHeld()) {
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    m_socket->connectToHost(QHostAddress::LocalHost, m_target.port);
}

LivenessProbe::~LivenessProbe()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

void LivenessProbe::finish(bool answered)
{
    if (!m_done) {
        return;
    }
    const auto done = std::move(m_done);
    m_done = nullptr;
    m_socket->disconnect(this);
    m_socket->abort();
    done(answered);
}

} // namespace qm
