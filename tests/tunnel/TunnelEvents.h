#pragma once

#include "app/AppConstants.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace qm::test {

// Records the tunnel's three notifications, in order, as "completion", "loginFailed", "disconnection".
// `onEvent` runs inside the notification, as the controller's handlers do.
class TunnelEvents : public QObject {
public:
    TunnelEvents()
    {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, AppConstants::QM_SSH_CONNECTION_COMPLETION_NOTIFICATION,
                           [this] { add(QStringLiteral("completion")); });
        center.addObserver(this, AppConstants::QM_LOGIN_FAILED, [this] { add(QStringLiteral("loginFailed")); });
        center.addObserver(this, AppConstants::QM_SSH_DISCONNECTION_NOTIFICATION,
                           [this] { add(QStringLiteral("disconnection")); });
    }

    QStringList events;
    std::function<void(const QString&)> onEvent;

private:
    void add(const QString& name)
    {
        events.append(name);
        if (onEvent) {
            onEvent(name);
        }
    }
};

} // namespace qm::test
