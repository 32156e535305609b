#pragma once

#include "tunnel/ConnectionManager.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace qm::test {

// Records a manager's three signals, in order, as "completion", "loginFailed", "disconnection".
// `onEvent` runs inside the signal, as the session's handlers do.
class TunnelEvents : public QObject {
public:
    void watch(ConnectionManager* manager)
    {
        connect(manager, &ConnectionManager::sshConnectionCompleted, this,
                [this] { add(QStringLiteral("completion")); });
        connect(manager, &ConnectionManager::loginFailed, this, [this] { add(QStringLiteral("loginFailed")); });
        connect(manager, &ConnectionManager::sshDisconnected, this, [this] { add(QStringLiteral("disconnection")); });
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
