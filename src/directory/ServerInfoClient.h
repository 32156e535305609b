#pragma once

#include "directory/ServerInfo.h"
#include "directory/ServiceEndpoints.h"
#include "platform/AlertDetails.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace qm {

class HttpClient;
class ServerInfoParseTask;

// Walks the server-info endpoints in order until one gives a usable directory, within an overall
// deadline however the endpoints behave; answers are parsed a slice per event-loop turn.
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
    // The whole walk, every endpoint included; the time left is shared among the endpoints still
    // to ask.
    void setWalkDeadline(int ms) { m_walkDeadlineMs = ms; }
    int walkDeadline() const { return m_walkDeadlineMs; }
    static constexpr int kWalkDeadlineMs = 20000;
    // Why the last walk found no directory, when an endpoint said it (DNS, TLS); Unknown otherwise.
    AlertCause failureCause() const { return m_failureCause; }

private:
    QStringList bases() const;
    void tryNext(int index);
    void parse(int index, const QString& shown, const QByteArray& body, int status);
    void finish(std::optional<ServerInfo> info);

    HttpClient* m_http;
    ServiceEndpoints m_endpoints;
    std::optional<QString> m_userId;
    std::optional<QString> m_password;
    Done m_done;
    int m_walkDeadlineMs = kWalkDeadlineMs;
    QElapsedTimer m_walkClock;
    QPointer<ServerInfoParseTask> m_parseTask;
    AlertCause m_failureCause = AlertCause::Unknown;
};

} // namespace qm
