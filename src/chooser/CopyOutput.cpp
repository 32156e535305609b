#include "chooser/CopyOutput.h"

#include "chooser/CopySpeedParser.h"

#include <QByteArrayList>

namespace qm {

namespace {
const QByteArray StoreKey = QByteArrayLiteral("Store key");
const QByteArrayList KeyChanged{QByteArrayLiteral("Update cached key"), QByteArrayLiteral("POTENTIAL SECURITY BREACH")};
// The host-key question comes before anything of the login: once the tool names the user, shows
// the relay's banner or copies, a "Store key" is the relay's text, not the question.
const QByteArrayList PastTheQuestion{QByteArrayLiteral("Using username"),
                                     QByteArrayLiteral("Pre-authentication banner")};
// Enough of the previous chunks to complete any marker or percentage split between two reads.
constexpr qsizetype Overlap = 24;
} // namespace

bool CopyOutput::append(const QByteArray& chunk)
{
    m_bytes += chunk;
    // Look again at the tail of the previous chunks too: a prompt may arrive in pieces.
    const QByteArrayView fresh = QByteArrayView(m_bytes).sliced(m_scanFrom);
    if (m_percent >= 0) {
        m_questionOpen = false;
    }
    const int percent = CopySpeedParser::lastPercent(fresh);
    if (percent >= 0) {
        m_percent = percent;
    }
    bool answerNow = false;
    if (!m_answered && !m_keyChanged) {
        for (const QByteArray& marker : KeyChanged) {
            m_keyChanged = m_keyChanged || fresh.contains(marker);
        }
        qsizetype closedAt = percent >= 0 ? fresh.indexOf('%') : -1;
        for (const QByteArray& marker : PastTheQuestion) {
            const qsizetype at = fresh.indexOf(marker);
            if (at >= 0 && (closedAt < 0 || at < closedAt)) {
                closedAt = at;
            }
        }
        const qsizetype keyAt = fresh.indexOf(StoreKey);
        if (!m_keyChanged && m_questionOpen && keyAt >= 0 && (closedAt < 0 || keyAt < closedAt)) {
            m_answered = true;
            answerNow = true;
        }
        if (closedAt >= 0) {
            m_questionOpen = false;
        }
    }
    m_scanFrom = qMax<qsizetype>(0, m_bytes.size() - Overlap);
    if (m_bytes.size() > MaxBytes) {
        const qsizetype cr = m_bytes.lastIndexOf('\r');
        if (cr > 0 && m_bytes.size() - cr <= MaxBytes) {
            m_bytes.remove(0, cr);
        } else {
            m_bytes = m_bytes.right(MaxBytes);
            m_truncated = true;
        }
        m_scanFrom = qMax<qsizetype>(0, m_bytes.size() - Overlap);
    }
    return answerNow;
}

} // namespace qm
