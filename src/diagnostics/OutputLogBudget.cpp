#include "diagnostics/OutputLogBudget.h"

namespace qm {

bool OutputLogBudget::admit(qsizetype bytes)
{
    if (m_chunksLeft > 0 && bytes <= m_bytesLeft) {
        --m_chunksLeft;
        m_bytesLeft -= bytes;
        return true;
    }
    m_chunksLeft = 0; // once anything is left out, later (smaller) chunks are too: no gaps in between
    m_leftOutBytes += bytes;
    ++m_leftOutChunks;
    return false;
}

QString OutputLogBudget::fit(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= m_bytesLeft) {
        m_bytesLeft -= bytes.size();
        return text;
    }
    qsizetype keep = m_bytesLeft;
    // Do not start inside a UTF-8 sequence.
    while (keep > 0 && (uchar(bytes.at(bytes.size() - keep)) & 0xC0) == 0x80) {
        --keep;
    }
    m_leftOutBytes += bytes.size() - keep;
    ++m_leftOutChunks;
    m_bytesLeft -= keep;
    return QString::fromUtf8(bytes.right(keep));
}

QString OutputLogBudget::leftOutLine() const
{
    if (m_leftOutBytes == 0 && m_leftOutChunks == 0) {
        return {};
    }
    return QStringLiteral("%1 pieces (%2 bytes) of this tool's output were left out of the log.")
        .arg(m_leftOutChunks)
        .arg(m_leftOutBytes);
}

} // namespace qm
