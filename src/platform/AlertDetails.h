#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

namespace qm {

// Known causes behind a failure. The fixed alert texts stay as they are; a known cause adds a detail
// text (the UI's) in the same register, so the user learns what to do.
enum class AlertCause {
    Unknown,
    ToolMissing,      // argument: the program, and the Debian package
    HostKeyChanged,   // the relay's host key differs from the one the tunnel tool knows
    ForwardPortTaken, // argument: the port
    DnsFailed,
    TlsRefused,
};

class AlertDetails {
public:
    // From what the tunnel or copy tool printed (the whole output so far).
    static AlertCause fromToolOutput(const QByteArray& output);
    static AlertCause fromNetworkError(QNetworkReply::NetworkError error);
};

} // namespace qm
