#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qm {

// The deployment's host names, from service.ini in the resource directory; compiled-in defaults
// under the reserved .example domain when the file is absent. A host may carry ":port".
struct ServiceEndpoints {
    QString serverInfoHostA;
    QString serverInfoHostB;
    QString reportHost; // the speed report goes to host A unless the deployment says otherwise
    QString supportHost;
    QString startPageHost;
    QString probeHost;
    QStringList relayHosts; // the five built-in relays, in the built-in order
    QString caFile;         // trusted besides the system's CAs for the service's TLS
    // Relay host (lower case) -> the host-key fingerprint the tools must see, from [hostkeys].
    QHash<QString, QString> hostKeys;
    // HTTPS instead of plain HTTP, where the deployment's hosts speak it.
    bool speedReportHttps = false;
    bool logUploadHttps = false;
    bool startPageHttps = false;
    // A repeat login opens a tunnel to the last session's relay beside the speed test.
    bool quickStart = false;

    QString QMCERT01() const { return QStringLiteral("https://") + serverInfoHostA; }
    QString QMCERT02() const { return QStringLiteral("http://") + serverInfoHostA; }
    QString QMCERT03() const { return QStringLiteral("https://") + serverInfoHostB; }
    QUrl speedReportUrl() const;
    QUrl logUploadUrl() const;
    QString startPageBase() const;

    static ServiceEndpoints defaults();
    // Reads the file over the defaults; a missing file gives the defaults.
    static ServiceEndpoints load(const QString& iniPath);
    // Reads the file over `base`: what it does not say stays as in `base`.
    static ServiceEndpoints loadOver(const ServiceEndpoints& base, const QString& iniPath);
    // The user's file over the system's: it may add pins and turn HTTPS on, never remove or
    // replace the system's pins nor turn its HTTPS off (each attempt is logged).
    static ServiceEndpoints overlay(const ServiceEndpoints& systemWide, const QString& userIniPath);
    // The system's file (or the defaults, for an empty path) with the user's laid over it.
    static ServiceEndpoints fromFiles(const QString& systemIniPath, const QString& userIniPath);
    // The deployment files found by DeploymentFile, or the defaults when there are none.
    static ServiceEndpoints fromResourceDir();
};

} // namespace qm
