#pragma once

#include <QByteArray>
#include <QList>

namespace qm {

// Finds fixed markers in a byte stream that arrives in arbitrary pieces. A marker split between two
// reads is still found, and every appearance is reported exactly once, in stream order.
class MarkerScanner {
public:
    explicit MarkerScanner(const QList<QByteArray>& markers);

    // Indices (into the marker list) of the markers that end inside `chunk`, in stream order.
    QList<int> feed(const QByteArray& chunk);
    void reset() { m_tail.clear(); }

private:
    QList<QByteArray> m_markers;
    qsizetype m_keep = 0; // longest marker minus one: enough to complete any split marker
    QByteArray m_tail;
};

} // namespace qm
