#pragma once

#include "directory/ServerInfo.h"
#include "directory/ServiceEndpoints.h"

#include <QObject>

#include <functional>
#include <optional>

namespace qm {

class HttpClient;

// Walks the server-info endpoints in order until one gives a usable directory.
class ServerInfoClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<ServerInfo>)>;

    ServerInfoClient(HttpClient* http, const ServiceEndpoints& endpoints, QObject* parent = nullptr);

    // The request text for one base URL; query values percent-encoded, "nil" for an absent value.
    static QString requestText(const QString& base, const std::optional<QString>& userId,
                               const std::optional<QString>& password);

    // Calls back with the first usable answer, or nothing when no endpoint gave one.
    void load(const std::optional<QString>& userId, const std::optional<QString>& password, Done done);

private:
    void tryNext(int index);
    void finish(std::optional<ServerInfo> info);

    HttpClient* m_http;
    ServiceEndpoints m_endpoints;
    std::optional<QString> m_userId;
    std::optional<QString> m_password;
    Done m_done;
};

} // namespace qm
