#pragma once

#include <QString>

namespace qm {

// What a desktop notice tells the user (the texts are the UI's). They carry no free input beyond a
// relay's name, so a notice cannot carry the password or the auth code.
enum class NoticeKind {
    Connected,      // a tunnel is up (relay name)
    ConnectionLost, // the tunnel ended, reconnecting
    NetworkLost,
    NetworkBack,
    SpeedCheckDone, // the manual re-measurement from the menu ended
    LogSent,
    LogNotSent,
};

struct NoticeText {
    QString summary;
    QString body;
};

} // namespace qm
