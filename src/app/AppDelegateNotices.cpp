// Desktop notices: what the user would otherwise only see in the small tray icon.
#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "netwatch/NetworkWatch.h"
#include "platform/DesktopNotifier.h"
#include "platform/UserDefaults.h"
#include "statusbar/StatusItem.h"

namespace qm {

void AppDelegate::wireNotices()
{
    m_notifier = new DesktopNotifier(QDBusConnection::sessionBus(), m_services.noticeIntervalMs, this);
    m_notifier->setEnabled(!m_services.defaults || DesktopNotifier::enabledIn(*m_services.defaults));
    // Without a notification service the tray's own message is all there is.
    m_notifier->setFallback([this](const NoticeText& text) {
        if (m_statusItem) {
            m_statusItem->showMessage(text.summary, text.body);
        }
    });
    connect(m_session, &LoginSession::stateChanged, this,
            [this, last = ConnectionState::Disconnected](ConnectionState state) mutable {
                const ConnectionState before = last;
                last = state;
                if (m_terminating || state == before) {
                    return;
                }
                if (state == ConnectionState::Connected) {
                    // After the first connection's status item exists, so the tray can carry it too.
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            const SshServerPtr current = m_session->currentServer();
                            notice(NoticeKind::Connected,
                                   current ? current->name().value_or(current->host()) : QString());
                        },
                        Qt::QueuedConnection);
                } else if (before == ConnectionState::Connected && m_session->isNetworkAvailable()) {
                    // A lost network has its own notice; the link's end follows from it.
                    notice(NoticeKind::ConnectionLost);
                }
            });
    connect(m_networkWatch, &NetworkWatch::networkStatusChanged, this, [this, last = true](bool available) mutable {
        if (m_terminating || available == last) {
            return;
        }
        last = available;
        notice(available ? NoticeKind::NetworkBack : NoticeKind::NetworkLost);
    });
}

void AppDelegate::notice(NoticeKind kind, const QString& relayName)
{
    if (m_notifier) {
        m_notifier->notify(kind, relayName);
    }
}

} // namespace qm
