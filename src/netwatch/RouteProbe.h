#pragma once

#include "netwatch/ReachabilityProbe.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace qm {

// Reachable when the system has a route to one of the probe host's addresses. Nothing is sent: a
// UDP socket's connect() only looks the route up, so every answer is immediate. The name is
// resolved again in the background now and then; until it first resolves, and whenever a later
// lookup fails, the last addresses stand (before the first one, any default route counts). A
// slow or failing resolver therefore never delays an answer and never reads as a network loss.
class RouteProbe : public ReachabilityProbe {
    Q_OBJECT
public:
    using Addresses = QList<QHostAddress>;
    // Looks `host` up and calls `done` with its addresses (empty on failure), later, on this thread.
    using Resolver = std::function<void(const QString& host, QObject* context, std::function<void(Addresses)> done)>;
    using RouteCheck = std::function<bool(const QHostAddress&)>;

    static constexpr int DefaultRefreshMs = 30000;

    explicit RouteProbe(const QString& host, QObject* parent = nullptr);

    void probe(Answer answer) override;
    // Starts a lookup unless one is under way; `done` runs when the lookup under way ends.
    void refresh(std::function<void()> done = {});
    Addresses addresses() const { return m_addresses; }

    // For tests: the resolver (default QHostInfo), the route check (default hasRouteTo) and how
    // often the name is looked up again.
    void setResolver(Resolver resolver) { m_resolve = std::move(resolver); }
    void setRouteCheck(RouteCheck check) { m_hasRoute = std::move(check); }
    void setRefreshInterval(int ms) { m_refreshMs = ms; }

    static bool hasRouteTo(const QHostAddress& address);
    // Whether any default route exists (IPv4 or IPv6), judged by a route to documentation addresses.
    static bool hasDefaultRoute(const RouteCheck& check);

private:
    void lookedUp(const Addresses& found);

    QString m_host;
    QHostAddress m_literal;
    Addresses m_addresses;
    Resolver m_resolve;
    RouteCheck m_hasRoute;
    QList<std::function<void()>> m_waiting;
    QElapsedTimer m_sinceLookup;
    int m_refreshMs = DefaultRefreshMs;
    bool m_lookingUp = false;
    bool m_lookupFailing = false;
};

} // namespace qm
