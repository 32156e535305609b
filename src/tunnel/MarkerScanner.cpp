/*
 * Scans output that arrives in chunks by putting the tail of the previous text in front of each
 * chunk, so a split marker is seen whole, then reports the matches ordered by where they end.
 */
#include "tunnel/MarkerScanner.h"

#include <algorithm>
#include <utility>

namespace qm {

MarkerScanner::MarkerScanner(const QList<QByteArray>& markers)
    : m_markers(markers)
{
    for (const QByteArray& m : m_markers) {
        m_keep = std::max(m_keep, m.size() - 1);
    }
}

QList<int> MarkerScanner::feed(const QByteArray& chunk)
{
    const QByteArray text = m_tail + chunk;
    const qsizetype old = m_tail.size();
    QList<std::pair<qsizetype, int>> hits; // (end position, marker index)
    for (int i = 0; i < m_markers.size(); ++i) {
        const QByteArray& marker = m_markers.at(i);
        // An empty marker is skipped, since it would match at every position.
        if (marker.isEmpty()) {
            continue;
        }
        for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size())) {
            // A match that lies wholly in the kept tail was reported with the previous read.
            if (at + marker.size() > old) {
                hits.append({at + marker.size(), i});
            }
        }
    }
    std::sort(hits.begin(), hits.end());
    // For example, marker "abc" keeps 2 bytes: "xab" leaves the tail "ab", then "cd" gives "abcd"
    // with old 2, so the match ending at 3 is reported.
    m_tail = text.right(std::min(m_keep, text.size()));
    QList<int> found;
    found.reserve(hits.size());
    for (const auto& hit : std::as_const(hits)) {
        found.append(hit.second);
    }
    return found;
}

} // namespace qm
