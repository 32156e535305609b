#pragma once

#include "netwatch/RouteMessageFilter.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace qm {

// Tells when the way out changes: the default route, or the addresses of the interface that
// carries it (see RouteMessageFilter), as the kernel announces them over rtnetlink. A burst of
// announcements (one DHCP renewal) gives one `changed`.
class RouteChangeWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int CoalesceMs = 200;

    explicit RouteChangeWatch(QObject* parent = nullptr);
    ~RouteChangeWatch() override;

    // False, with one log line, when the kernel's announcements cannot be had.
    bool start();

Q_SIGNALS:
    void changed();

private:
    void readAvailable();
    void askForDefaultRoutes();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_coalesce;
    RouteMessageFilter m_filter;
    std::vector<char> m_buffer;
};

} // namespace qm
