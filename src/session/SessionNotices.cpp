#include "session/SessionNotices.h"

#include "session/LoginSession.h"

namespace qm {

SessionNotices::SessionNotices(LoginSession* session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
    connect(m_session, &LoginSession::stateChanged, this, &SessionNotices::stateChanged);
}

void SessionNotices::stateChanged(ConnectionState state)
{
    const ConnectionState before = m_lastState;
    m_lastState = state;
    if (m_session->isEnding() || state == before) {
        return;
    }
    if (state == ConnectionState::Connected) {
        // After the receivers of this change have run: the first connection's status item then
        // exists, so the tray can carry the notice too.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT notice(NoticeKind::Connected, m_session->currentServerName()); },
            Qt::QueuedConnection);
    } else if (state == ConnectionState::Disconnected && before == ConnectionState::Connected &&
               m_session->isNetworkAvailable()) {
        // A lost network has its own notice; the link's end follows from it. A move to another relay
        // (connected to connecting) loses nothing: the old tunnel carries until the new one is up.
        Q_EMIT notice(NoticeKind::ConnectionLost, {});
    }
}

void SessionNotices::networkStatusChanged(bool available)
{
    if (m_session->isEnding() || available == m_lastNetwork) {
        return;
    }
    m_lastNetwork = available;
    Q_EMIT notice(available ? NoticeKind::NetworkBack : NoticeKind::NetworkLost, {});
}

} // namespace qm
