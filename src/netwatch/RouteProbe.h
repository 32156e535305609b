#pragma once

#include "netwatch/ReachabilityProbe.h"

#include <QString>

class QHostAddress;

namespace qm {

// Reachable when the probe host resolves and the system has a route to one of its addresses.
// Nothing is sent: a UDP socket's connect() only looks the route up.
class RouteProbe : public ReachabilityProbe {
    Q_OBJECT
public:
    explicit RouteProbe(const QString& host, QObject* parent = nullptr);

    void probe(Answer answer) override;
    static bool hasRouteTo(const QHostAddress& address);

private:
    QString m_host;
};

} // namespace qm
