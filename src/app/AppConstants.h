/*
 * Holds fixed values: timing limits for reconnection and speed measurement, the two local ports,
 * the names of notifications exchanged through the notification centre, and the client and
 * certificate version strings.
 */
#pragma once

#include <QString>

namespace qm {

// Constants shared by the controller and the subsystems; the controller derives from this so that
// they read as AppDelegate::NAME.
struct AppConstants {
    static constexpr double RETRY_INTERVAL = 5.0;
    // sshDisconnected stops reconnecting once its retry count exceeds this.
    static constexpr int MAX_CONNECTION_RETRY = 10000;
    // The upper bound of the progress bar shown while speeds are measured at login.
    static constexpr int SERVER_CHOOSER_WAITING_MAX_TIME = 60;
    static constexpr int SERVER_CHOOSER_WAITING_MIN_TIME = 10;
    static constexpr double SERVER_CHOOSER_TIMEOUT = 120.0;
    static inline const QString PROXY_PORT = QStringLiteral("3128");
    static inline const QString FORWARD_PORT = QStringLiteral("3333");
    // These names key the NotificationCenter observers that observeTunnel registers.
    static inline const QString QM_SSH_CONNECTION_COMPLETION_NOTIFICATION =
        QStringLiteral("QM_SSH_CONNECTION_COMPLETION_NOTIFICATION");
    static inline const QString QM_SSH_DISCONNECTION_NOTIFICATION = QStringLiteral("QM_SSH_DISCONNECTION_NOTIFICATION");
    static inline const QString QM_CHECK_NETWORK_SPEED_UPDATE = QStringLiteral("QM_CHECK_NETWORK_SPEED_UPDATE");
    static inline const QString QM_LOGIN_FAILED = QStringLiteral("QM_LOGIN_FAILED");
    static inline const QString CLIENT_VERSION = QStringLiteral("3.4.1");
    static inline const QString CERT_VERSION = QStringLiteral("3.0.0");
};

} // namespace qm
