#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

// Everything one copy tool has written, chunk by chunk: whether its host-key prompt is due an
// answer, whether it warns of a changed host key, and how far its copy has come. Only a
// first-contact prompt ("Store key") is answered, once, and only before anything of the login;
// a changed key ("Update cached key?", "POTENTIAL SECURITY BREACH") never is.
class CopyOutput {
public:
    // Returns true at most once: when the chunks so far complete a "Store key" prompt.
    bool append(const QByteArray& chunk);
    // For a relay whose key is pinned: the tool asks nothing, so nothing is ever answered.
    void expectNoQuestion() { m_questionOpen = false; }
    QString text() const { return QString::fromUtf8(m_bytes); }
    bool isTruncated() const { return m_truncated; }
    // The relay's host key differs from the cached one; the copy must go no further.
    bool hostKeyChanged() const { return m_keyChanged; }
    // The last "NN%" progress figure seen, or -1 before the first one.
    int percent() const { return m_percent; }

    // A tool that never stops talking must not grow us without bound; only the last
    // carriage-return piece matters in the end.
    static constexpr qsizetype MaxBytes = 1024 * 1024;

private:
    QByteArray m_bytes;
    qsizetype m_scanFrom = 0;
    int m_percent = -1;
    bool m_answered = false;
    bool m_questionOpen = true;
    bool m_keyChanged = false;
    bool m_truncated = false;
};

} // namespace qm
