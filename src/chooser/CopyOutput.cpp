#include "chooser/CopyOutput.h"

namespace qm {

namespace {
const QByteArray StoreKey = QByteArrayLiteral("Store key");
const QByteArray UpdateKey = QByteArrayLiteral("Update cached key");
} // namespace

bool CopyOutput::append(const QByteArray& chunk)
{
    m_bytes += chunk;
    bool answerNow = false;
    if (!m_answered && !m_keyChanged) {
        // Look again at the tail of the previous chunks too: the prompt may arrive in pieces.
        const QByteArray fresh = m_bytes.mid(m_scanFrom);
        if (fresh.contains(UpdateKey)) {
            m_keyChanged = true;
        } else if (fresh.contains(StoreKey)) {
            m_answered = true;
            answerNow = true;
        }
        m_scanFrom = qMax<qsizetype>(0, m_bytes.size() - (UpdateKey.size() - 1));
    }
    if (m_bytes.size() > MaxBytes) {
        const qsizetype cr = m_bytes.lastIndexOf('\r');
        if (cr > 0 && m_bytes.size() - cr <= MaxBytes) {
            m_bytes.remove(0, cr);
        } else {
            m_bytes = m_bytes.right(MaxBytes);
            m_truncated = true;
        }
        m_scanFrom = qMin(m_scanFrom, m_bytes.size());
    }
    return answerNow;
}

} // namespace qm
