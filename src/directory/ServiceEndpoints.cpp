#include "directory/ServiceEndpoints.h"

#include "diagnostics/QMLogger.h"
#include "directory/DirectoryValidation.h"
#include "platform/DeploymentFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace qm {

QUrl ServiceEndpoints::speedReportUrl() const
{
    return QUrl(QStringLiteral("http://") + reportHost + QStringLiteral("/server"));
}

QUrl ServiceEndpoints::logUploadUrl() const
{
    return QUrl(QStringLiteral("http://") + supportHost + QStringLiteral("/upload"));
}

QString ServiceEndpoints::startPageBase() const
{
    return QStringLiteral("http://") + startPageHost + QStringLiteral("/?name=");
}

ServiceEndpoints ServiceEndpoints::defaults()
{
    ServiceEndpoints e;
    e.serverInfoHostA = QStringLiteral("info.quillmere.example");
    e.serverInfoHostB = QStringLiteral("info2.quillmere.example");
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
    ServiceEndpoints e = defaults();
    if (!QFileInfo::exists(iniPath)) {
        return e;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    auto read = [&ini](const char* key, const QString& fallback) {
        const QString v = ini.value(QLatin1String(key)).toString().trimmed();
        return v.isEmpty() ? fallback : v;
    };
    e.serverInfoHostA = read("service/serverInfoHostA", e.serverInfoHostA);
    e.serverInfoHostB = read("service/serverInfoHostB", e.serverInfoHostB);
    e.reportHost = read("service/reportHost", e.serverInfoHostA);
    e.supportHost = read("service/supportHost", e.supportHost);
    e.startPageHost = read("service/startPageHost", e.startPageHost);
    e.probeHost = read("service/probeHost", e.probeHost);
    for (int i = 0; i < e.relayHosts.size(); ++i) {
        const QString host = read(QStringLiteral("relays/host%1").arg(i + 1).toLatin1().constData(), e.relayHosts[i]);
        // Relay hosts reach the tools' argument lists: the same check as for the directory's answer.
        if (DirectoryValidation::isValidHost(host)) {
            e.relayHosts[i] = host;
        } else {
            QM_LOG_AS("load", QStringLiteral("Ignoring relays/host%1 in %2: \"%3\" is not a usable relay host")
                                  .arg(i + 1)
                                  .arg(iniPath, host));
        }
    }
    const QString ca = read("service/caFile", QString());
    if (!ca.isEmpty()) {
        e.caFile = QDir::isRelativePath(ca) ? QFileInfo(iniPath).absoluteDir().filePath(ca) : ca;
    }
    return e;
}

ServiceEndpoints ServiceEndpoints::fromResourceDir()
{
    const QString file = DeploymentFile::path();
    return file.isEmpty() ? defaults() : load(file);
}

} // namespace qm
