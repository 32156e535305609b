#pragma once

#include "model/ConnectionState.h"
#include "platform/NoticeKind.h"

#include <QObject>
#include <QString>

namespace qm {

class LoginSession;

// Which desktop notice a change of the tunnel or the network calls for: what the user would
// otherwise see only in the small tray icon. Nothing once the session is ending.
class SessionNotices : public QObject {
    Q_OBJECT
public:
    explicit SessionNotices(LoginSession* session, QObject* parent = nullptr);

    // The network watch's answer, after the session has had it.
    void networkStatusChanged(bool available);

Q_SIGNALS:
    void notice(qm::NoticeKind kind, const QString& relayName);

private:
    void stateChanged(ConnectionState state);

    LoginSession* m_session;
    ConnectionState m_lastState = ConnectionState::Disconnected;
    bool m_lastNetwork = true;
};

} // namespace qm
