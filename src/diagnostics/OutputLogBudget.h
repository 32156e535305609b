#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

// How much of one tool run's output may go into the log. A tool (or the peer it talks to) that
// floods its output must not be able to fill the user's disk through our log: past the budget its
// output is counted instead of logged, and one line at the end of the run gives the count.
class OutputLogBudget {
public:
    static constexpr qsizetype DefaultMaxBytes = 256 * 1024;
    static constexpr int DefaultMaxChunks = 500;

    explicit OutputLogBudget(qsizetype maxBytes = DefaultMaxBytes, int maxChunks = DefaultMaxChunks)
        : m_bytesLeft(maxBytes)
        , m_chunksLeft(maxChunks)
    {
    }

    // Whether a chunk of this many bytes may be logged whole; takes it from the budget if so,
    // otherwise counts it as left out.
    bool admit(qsizetype bytes);
    // As much of the end of `text` as the budget still allows (the end of a tool's output tells
    // the most); the rest is counted as left out.
    QString fit(const QString& text);

    qint64 leftOutBytes() const { return m_leftOutBytes; }
    int leftOutChunks() const { return m_leftOutChunks; }
    // The closing line for the log, or an empty text when nothing was left out.
    QString leftOutLine() const;

private:
    qsizetype m_bytesLeft;
    int m_chunksLeft;
    qint64 m_leftOutBytes = 0;
    int m_leftOutChunks = 0;
};

} // namespace qm
