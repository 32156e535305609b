#pragma once

#include <QByteArray>

namespace qm {

// Whether what a browser sent on a connection may be sent again through the next tunnel, when the
// tunnel it went to ended before a byte of the answer came back. Only what cannot do harm twice:
// one whole GET, HEAD or OPTIONS request without a body, or one CONNECT, and nothing after it.
class ReplayRule {
public:
    // More than this is never held for sending again.
    static constexpr qsizetype kLimit = 16 * 1024;

    enum class Verdict {
        Nothing, // nothing was sent: the connection may go anywhere
        Replay,  // may be sent again through the next tunnel
        Refuse,  // must not go twice: the connection is closed
    };

    static Verdict judge(const QByteArray& sent);
};

} // namespace qm
