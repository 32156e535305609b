/*
 * Rate-limits link notices per kind against a clock the caller passes in. admit() decides at once;
 * a loss that comes too early is held in m_pendingSince. takeDue() later releases a held loss once
 * the interval since that kind was last shown has passed, and nextDueMs() tells the caller when to
 * call takeDue(). m_lastShown records when each kind was last shown, and both admit() and
 * takeDue() update it.
 */
#include "platform/NoticeThrottle.h"

#include <algorithm>

namespace qm {

namespace {
// The "lost" kind that a "back" kind answers, or none.
bool answers(NoticeKind kind, NoticeKind* lost)
{
    if (kind == NoticeKind::Connected) {
        *lost = NoticeKind::ConnectionLost;
        return true;
    }
    if (kind == NoticeKind::NetworkBack) {
        *lost = NoticeKind::NetworkLost;
        return true;
    }
    return false;
}
} // namespace

NoticeThrottle::NoticeThrottle(qint64 intervalMs)
    : m_intervalMs(intervalMs)
{
}

bool NoticeThrottle::throttled(NoticeKind kind) const
{
    switch (kind) {
    case NoticeKind::Connected:
    case NoticeKind::ConnectionLost:
    case NoticeKind::NetworkLost:
    case NoticeKind::NetworkBack:
        return true;
    case NoticeKind::SpeedCheckDone:
    case NoticeKind::LogSent:
    case NoticeKind::LogNotSent:
        return false;
    }
    return false;
}

bool NoticeThrottle::admit(NoticeKind kind, qint64 nowMs)
{
    if (!throttled(kind)) {
        return true;
    }
    const auto last = m_lastShown.constFind(int(kind));
    const bool recent = last != m_lastShown.constEnd() && nowMs - *last < m_intervalMs;
    NoticeKind lost;
    if (answers(kind, &lost)) {
        if (m_pendingSince.remove(int(lost)) > 0) {
            return false; // the user never heard of this loss
        }
        // After a "lost" the user was shown, the "back" always follows: the story must not end on "lost".
        const auto lostShown = m_lastShown.constFind(int(lost));
        // Example with 30000 ms: the loss was shown at 10000 and connected was last shown at 5000.
        // A connected at 20000 is recent for its own kind, but it answers the shown loss (10000 >=
        // 5000), so it passes.
        const bool answersShownLoss =
            lostShown != m_lastShown.constEnd() && (last == m_lastShown.constEnd() || *lostShown >= *last);
        if (recent && !answersShownLoss) {
            return false;
        }
    } else if (recent) {
        // Only ConnectionLost and NetworkLost reach this branch. A second hold of the same kind
        // replaces the stored time, so there is one entry per kind.
        m_pendingSince.insert(int(kind), nowMs);
        return false;
    }
    m_lastShown.insert(int(kind), nowMs);
    return true;
}

QList<NoticeKind> NoticeThrottle::takeDue(qint64 nowMs)
{
    QList<std::pair<qint64, int>> due;
    for (auto it = m_pendingSince.begin(); it != m_pendingSince.end();) {
        // A pending kind always has a last-shown time, because it was held only for being recent.
        if (nowMs - m_lastShown.value(it.key()) >= m_intervalMs) {
            due.append({it.value(), it.key()});
            // Counting it as shown restarts its interval, so another loss soon after is held
            // again.
            m_lastShown.insert(it.key(), nowMs);
            it = m_pendingSince.erase(it);
        } else {
            ++it;
        }
    }
    // Pairs sort by hold time first, which gives the oldest-first order.
    std::sort(due.begin(), due.end());
    QList<NoticeKind> kinds;
    for (const auto& entry : due) {
        kinds.append(NoticeKind(entry.second));
    }
    return kinds;
}

qint64 NoticeThrottle::nextDueMs() const
{
    qint64 next = -1;
    for (auto it = m_pendingSince.constBegin(); it != m_pendingSince.constEnd(); ++it) {
        const qint64 at = m_lastShown.value(it.key()) + m_intervalMs;
        if (next < 0 || at < next) {
            next = at;
        }
    }
    return next;
}

} // namespace qm
