/*
 * Builds ServiceEndpoints in layers: compiled-in defaults, a system INI file read over them by
 * loadOver(), then a user INI file read over that by overlay(). overlay() puts back any system
 * host-key pin the user's file replaced and any HTTPS flag it turned off. loadOver() keeps each
 * base value the file leaves out or blanks, checks relay and pinned hosts with Endpoint, and logs
 * what it ignores. The URL getters join a flag-chosen scheme, a host and a fixed path.
 */
#include "directory/ServiceEndpoints.h"

#include "model/Endpoint.h"
#include "platform/DeploymentFile.h"
#include "platform/QMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace qm {

namespace {
QString scheme(bool https)
{
    return https ? QStringLiteral("https://") : QStringLiteral("http://");
}
} // namespace

QUrl ServiceEndpoints::speedReportUrl() const
{
    return QUrl(scheme(speedReportHttps) + reportHost + QStringLiteral("/server"));
}

QUrl ServiceEndpoints::logUploadUrl() const
{
    return QUrl(scheme(logUploadHttps) + supportHost + QStringLiteral("/upload"));
}

QString ServiceEndpoints::startPageBase() const
{
    // The string ends with "/?name=", so a value can be appended directly.
    return scheme(startPageHttps) + startPageHost + QStringLiteral("/?name=");
}

ServiceEndpoints ServiceEndpoints::defaults()
{
    ServiceEndpoints e;
    e.serverInfoHostA = QStringLiteral("info.quillmere.example");
    e.serverInfoHostB = QStringLiteral("info2.quillmere.example");
    // The report host follows host A by equality; loadOver() relies on this to move it along with
    // host A.
    e.reportHost = e.serverInfoHostA;
    e.supportHost = QStringLiteral("support.quillmere.example");
    e.startPageHost = QStringLiteral("www.quillmere.example");
    e.probeHost = QStringLiteral("probe.quillmere.example");
    e.relayHosts = {QStringLiteral("hk01.relay.quillmere.example"), QStringLiteral("hk02.relay.quillmere.example"),
                    QStringLiteral("tyo01.relay.quillmere.example"), QStringLiteral("tyo02.relay.quillmere.example"),
                    QStringLiteral("osa01.relay.quillmere.example")};
    return e;
}

ServiceEndpoints ServiceEndpoints::load(const QString& iniPath)
{
    return loadOver(defaults(), iniPath);
}

ServiceEndpoints ServiceEndpoints::loadOver(const ServiceEndpoints& base, const QString& iniPath)
{
    ServiceEndpoints e = base;
    // An absent file gives the base unchanged, without a log line.
    if (!QFileInfo::exists(iniPath)) {
        return e;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    // Values are trimmed; a blank or absent key gives the fallback, so a file can never clear a
    // value.
    auto read = [&ini](const char* key, const QString& fallback) {
        const QString v = ini.value(QLatin1String(key)).toString().trimmed();
        return v.isEmpty() ? fallback : v;
    };
    e.serverInfoHostA = read("service/serverInfoHostA", e.serverInfoHostA);
    e.serverInfoHostB = read("service/serverInfoHostB", e.serverInfoHostB);
    // A report host the base left to follow host A follows this file's host A.
    e.reportHost =
        read("service/reportHost", base.reportHost == base.serverInfoHostA ? e.serverInfoHostA : e.reportHost);
    e.supportHost = read("service/supportHost", e.supportHost);
    e.startPageHost = read("service/startPageHost", e.startPageHost);
    e.probeHost = read("service/probeHost", e.probeHost);
    // Only relays/host1 up to the number of relays in the base are read; an invalid value is
    // logged and the previous host stays.
    for (int i = 0; i < e.relayHosts.size(); ++i) {
        const QString host = read(QStringLiteral("relays/host%1").arg(i + 1).toLatin1().constData(), e.relayHosts[i]);
        // Relay hosts reach the tools' argument lists: the same check as for the directory's answer.
        if (Endpoint::isValidHost(host)) {
            e.relayHosts[i] = host;
        } else {
            QM_LOG_AS("load", QStringLiteral("Ignoring relays/host%1 in %2: \"%3\" is not a usable relay host")
                                  .arg(i + 1)
                                  .arg(iniPath, host));
        }
    }
    // An absent key keeps the fallback, but an unrecognised value is logged and gives false, not
    // the fallback.
    auto flag = [&ini, &iniPath](const char* key, bool fallback) {
        if (!ini.contains(QLatin1String(key))) {
            return fallback;
        }
        const QString v = ini.value(QLatin1String(key)).toString().trimmed().toLower();
        if (v.isEmpty() || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0")) {
            return false;
        }
        if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1")) {
            return true;
        }
        QM_LOG_AS(
            "load",
            QStringLiteral("Ignoring %1 in %2: \"%3\" is neither true nor false").arg(QLatin1String(key), iniPath, v));
        return false;
    };
    e.speedReportHttps = flag("service/speedReportHttps", e.speedReportHttps);
    e.logUploadHttps = flag("service/logUploadHttps", e.logUploadHttps);
    e.startPageHttps = flag("service/startPageHttps", e.startPageHttps);
    e.quickStart = flag("service/quickStart", e.quickStart);
    ini.beginGroup(QStringLiteral("hostkeys"));
    const QStringList pinned = ini.childKeys();
    for (const QString& host : pinned) {
        const QString key = ini.value(host).toString().trimmed();
        if (!Endpoint::isValidHost(host)) {
            QM_LOG_AS("load", QStringLiteral("Ignoring hostkeys/%1 in %2: not a relay host").arg(host, iniPath));
            continue;
        }
        // Kept even when malformed: a relay the deployment meant to pin is then refused, never
        // contacted on first-contact terms.
        e.hostKeys.insert(host.toLower(), key);
        if (!Endpoint::isValidHostKeyPin(key)) {
            QM_LOG_AS("load", QStringLiteral("hostkeys/%1 in %2 is not a SHA256: or MD5 fingerprint; that relay "
                                             "will not be contacted")
                                  .arg(host, iniPath));
        }
    }
    ini.endGroup();
    const QString ca = read("service/caFile", QString());
    if (!ca.isEmpty()) {
        // A relative path is resolved against the INI file's directory, e.g. "certs/ca.pem" beside
        // /etc/x/service.ini becomes /etc/x/certs/ca.pem.
        e.caFile = QDir::isRelativePath(ca) ? QFileInfo(iniPath).absoluteDir().filePath(ca) : ca;
    }
    return e;
}

ServiceEndpoints ServiceEndpoints::overlay(const ServiceEndpoints& systemWide, const QString& userIniPath)
{
    ServiceEndpoints e = loadOver(systemWide, userIniPath);
    // The user's file may add pins and ask for HTTPS; it cannot take back what the system's file holds.
    for (auto it = systemWide.hostKeys.cbegin(); it != systemWide.hostKeys.cend(); ++it) {
        // loadOver() started from the system's values, so a mismatch only arises when the user's
        // file pinned the same host with another key.
        if (e.hostKeys.value(it.key()) != it.value()) {
            QM_LOG_AS("load", QStringLiteral("hostkeys/%1 in %2 cannot replace the system's pin of that relay; the "
                                             "system's pin holds")
                                  .arg(it.key(), userIniPath));
            e.hostKeys.insert(it.key(), it.value());
        }
    }
    // The member-pointer table lets one loop restore each HTTPS flag; hosts, quickStart and caFile
    // stay as the user's file set them.
    const struct {
        const char* key;
        bool ServiceEndpoints::*flag;
    } httpsKeys[] = {{"speedReportHttps", &ServiceEndpoints::speedReportHttps},
                     {"logUploadHttps", &ServiceEndpoints::logUploadHttps},
                     {"startPageHttps", &ServiceEndpoints::startPageHttps}};
    for (const auto& https : httpsKeys) {
        if (systemWide.*https.flag && !(e.*https.flag)) {
            QM_LOG_AS("load", QStringLiteral("service/%1 in %2 cannot turn off HTTPS that the system's file turns on")
                                  .arg(QLatin1String(https.key), userIniPath));
            e.*https.flag = true;
        }
    }
    return e;
}

ServiceEndpoints ServiceEndpoints::fromFiles(const QString& systemIniPath, const QString& userIniPath)
{
    // An empty system path gives the defaults; a path to a missing file gives them too, through
    // load().
    const ServiceEndpoints systemWide = systemIniPath.isEmpty() ? defaults() : load(systemIniPath);
    return userIniPath.isEmpty() ? systemWide : overlay(systemWide, userIniPath);
}

ServiceEndpoints ServiceEndpoints::fromResourceDir()
{
    const DeploymentFile::Layers files = DeploymentFile::layers();
    return fromFiles(files.system, files.user);
}

} // namespace qm
