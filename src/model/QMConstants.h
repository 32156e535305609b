/*
 * Values only, no behaviour: the numbers are constexpr, and the ports and versions are inline
 * static QString members, so each of those is one object shared by every file that includes this
 * header.
 */
#pragma once

#include <QString>

namespace qm {

// The application's fixed values: waits, ports and versions.
struct QMConstants {
    static constexpr double RETRY_INTERVAL = 5.0;
    static constexpr int MAX_CONNECTION_RETRY = 10000;
    static constexpr int SERVER_CHOOSER_WAITING_MAX_TIME = 60;
    static constexpr int SERVER_CHOOSER_WAITING_MIN_TIME = 10;
    static constexpr double SERVER_CHOOSER_TIMEOUT = 120.0;
    static inline const QString PROXY_PORT = QStringLiteral("3128");
    static inline const QString FORWARD_PORT = QStringLiteral("3333");
    static inline const QString CLIENT_VERSION = QStringLiteral("3.4.1");
    static inline const QString CERT_VERSION = QStringLiteral("3.0.0");
};

} // namespace qm
