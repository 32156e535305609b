#pragma once

#include "platform/NoticeKind.h"

#include <QHash>
#include <QList>

namespace qm {

// Keeps a flapping link from flooding the desktop. Pure logic; the caller passes the clock.
// - A kind about the link (connected, lost, network lost/back) is shown at most once per interval.
// - A "lost" held back by the interval is pending; the matching "back" that follows cancels it and is
//   dropped too, so a lost/back pair the user never heard of stays silent.
// - A pending "lost" whose interval has passed with no "back" is due: the link really is down.
// - What the user asked for (speed check, log upload) always passes.
class NoticeThrottle {
public:
    static constexpr qint64 DefaultIntervalMs = 30000;

    explicit NoticeThrottle(qint64 intervalMs = DefaultIntervalMs);

    bool admit(NoticeKind kind, qint64 nowMs);
    // Pending notices whose time has come, oldest first; they count as shown at nowMs.
    QList<NoticeKind> takeDue(qint64 nowMs);
    // When takeDue() has something next, or -1.
    qint64 nextDueMs() const;

private:
    bool throttled(NoticeKind kind) const;

    qint64 m_intervalMs;
    QHash<int, qint64> m_lastShown;
    QHash<int, qint64> m_pendingSince; // a held-back "lost" kind -> when it happened
};

} // namespace qm
