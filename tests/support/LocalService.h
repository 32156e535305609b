#pragma once

// Test fixture: runs stack/service.py, the local stand-in for the Quillmere web
// service, on loopback ports of its own, with a CA that the client can trust.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class LocalService {
public:
    struct Options {
        int https = 1;
        int http = 1;
        int silent = 0;
        // Empty: a fresh CA in the service's own temporary directory. Otherwise this
        // directory is used (and created there if it holds none yet).
        QString caDir;
    };

    LocalService();
    explicit LocalService(const Options& options);
    ~LocalService();

    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Starts the service and waits until every listener is up.
    bool start();
    // SIGTERM, then a kill if it does not end in time.
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    int httpsPort(int i = 0) const;
    int httpPort(int i = 0) const;
    int silentPort(int i = 0) const;
    // "https://localhost:PORT" and "http://127.0.0.1:PORT", without a trailing slash.
    QString httpsBase(int i = 0) const;
    QString httpBase(int i = 0) const;

    QString caFile() const;
    QString stateDir() const;

    // The server-info answer; clearDirectory() makes the service answer 404.
    bool setDirectory(const QByteArray& xml);
    bool clearDirectory();
    // endpoint: "directory", "server", "upload" or "start"; status 0 removes the override.
    bool setStatus(const QString& endpoint, int status);
    // The answer of endpoint ("directory") is sent a byte every intervalMs: part is "headers"
    // (the status line and headers dripped, then the body) or "body" (headers at once, the body
    // dripped). An empty part sends it whole again.
    bool setTrickle(const QString& endpoint, const QString& part, int intervalMs = 1000);

    // Every request so far, oldest first.
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString& path) const;
    // Waits until at least count requests for path have arrived; returns those seen.
    QList<QJsonObject> waitForRequests(const QString& path, int count, int timeoutMs = 5000) const;

private:
    bool runCa(const QString& dir);
    bool readPorts();
    static int portAt(const QList<int>& ports, int i);

    Options m_options;
    QTemporaryDir m_tmp;
    QString m_caDir;
    std::unique_ptr<QProcess> m_process;
    QList<int> m_httpsPorts;
    QList<int> m_httpPorts;
    QList<int> m_silentPorts;
    QString m_error;
};
