/*
 * Maps a failure to an AlertCause from one of two sources: text a tunnel or copy tool printed,
 * matched by substring, or a Qt network error code. Anything unrecognised becomes Unknown, and no
 * detail text is added.
 */
#include "platform/AlertDetails.h"

namespace qm {

AlertCause AlertDetails::fromToolOutput(const QByteArray& output)
{
    // plink and pscp print these lines themselves (C locale texts).
    if (output.contains("POTENTIAL SECURITY BREACH") || output.contains("host key does not match")) {
        return AlertCause::HostKeyChanged;
    }
    // Checked after the host-key texts, so output holding both kinds of line yields
    // HostKeyChanged.
    if (output.contains("Name or service not known") || output.contains("Host does not exist") ||
        output.contains("Temporary failure in name resolution")) {
        return AlertCause::DnsFailed;
    }
    return AlertCause::Unknown;
}

AlertCause AlertDetails::fromNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return AlertCause::DnsFailed;
    case QNetworkReply::SslHandshakeFailedError:
        return AlertCause::TlsRefused;
    default:
        return AlertCause::Unknown;
    }
}

} // namespace qm
