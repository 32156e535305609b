/*
 * Keeps, per notification name, a list of entries, each pairing an observer with a handler. Each
 * observer's destroyed signal is watched once, so all of its entries go when it does. post()
 * delivers in registration order from a copy and checks each entry's id against the live list, so
 * handlers may add or remove observers mid-delivery. Entries whose QPointer has gone null are
 * skipped and left out of the count.
 */
#include "platform/NotificationCenter.h"

namespace qm {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(QObject* observer, const QString& name, Handler handler)
{
    // Ids only grow, so post() can tell a removed entry from a later re-registration of the same
    // observer.
    m_entries[name].append(Entry{m_nextId++, QPointer<QObject>(observer), std::move(handler)});
    if (!m_watched.contains(observer)) {
        m_watched.insert(observer,
                         connect(observer, &QObject::destroyed, this, [this, observer] { forget(observer); }));
    }
}

void NotificationCenter::removeObserver(QObject* observer, const QString& name)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        return;
    }
    // Also prunes the entries of observers that are already destroyed.
    it->removeIf([observer](const Entry& e) { return e.observer == observer || e.observer.isNull(); });
}

void NotificationCenter::removeObserver(QObject* observer)
{
    forget(observer);
    disconnect(m_watched.take(observer));
}

void NotificationCenter::forget(QObject* observer)
{
    for (auto& list : m_entries) {
        list.removeIf([observer](const Entry& e) { return e.observer == observer || e.observer.isNull(); });
    }
    m_watched.remove(observer);
}

void NotificationCenter::post(const QString& name)
{
    // Copy first: a handler may add or remove observers while we deliver.
    const QList<Entry> snapshot = m_entries.value(name);
    for (const Entry& e : snapshot) {
        if (e.observer.isNull()) {
            continue;
        }
        // Skip entries removed by an earlier handler of this same post.
        const auto& current = m_entries.value(name);
        const bool stillRegistered =
            std::any_of(current.cbegin(), current.cend(), [&e](const Entry& c) { return c.id == e.id; });
        if (stillRegistered) {
            e.handler();
        }
    }
}

int NotificationCenter::observerCount(const QString& name) const
{
    int n = 0;
    for (const Entry& e : m_entries.value(name)) {
        n += e.observer.isNull() ? 0 : 1;
    }
    return n;
}

} // namespace qm
