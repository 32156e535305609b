#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>

namespace qm {

// Reads the kernel's route and address datagrams (rtnetlink) and tells whether one changes the
// way out: a default route of the main table added or removed, or an address added to or removed
// from an interface that carries one. Until a default route has been seen, every interface but
// loopback counts. What it learns (the default routes, the addresses known) comes from the
// datagrams alone; dump replies teach without counting as changes. Any byte string is safe input.
class RouteMessageFilter {
public:
    bool matters(QByteArrayView datagram);
    QSet<int> defaultInterfaces() const;

private:
    bool routeMessage(const void* header);
    bool addressMessage(const void* header);

    QHash<QByteArray, QList<int>> m_defaultRoutes; // a route's identity -> its interfaces
    QHash<QByteArray, quint32> m_addresses;        // an address's identity -> its state flags
};

} // namespace qm
