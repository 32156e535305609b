#pragma once

#include <QtGlobal>

#include <atomic>

namespace qm {

// Bytes the front has carried this session, each way, and the requests it sent again. Counted on the front's thread and
// read from any other without a lock: a reader sees figures that may be a moment old, never torn ones.
class TrafficMeter {
public:
    void addReceived(qint64 bytes) { m_received.fetch_add(quint64(bytes), std::memory_order_relaxed); }
    void addSent(qint64 bytes) { m_sent.fetch_add(quint64(bytes), std::memory_order_relaxed); }
    void addReplay() { m_replays.fetch_add(1, std::memory_order_relaxed); }
    // From the relays to the browser.
    quint64 received() const { return m_received.load(std::memory_order_relaxed); }
    // From the browser to the relays.
    quint64 sent() const { return m_sent.load(std::memory_order_relaxed); }
    // Requests sent again through the next tunnel after theirs ended unanswered.
    quint64 replays() const { return m_replays.load(std::memory_order_relaxed); }

private:
    std::atomic<quint64> m_received{0};
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_replays{0};
};

} // namespace qm
