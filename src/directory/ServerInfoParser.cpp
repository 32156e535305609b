#include "directory/DirectoryValidation.h"
#include "directory/ServerInfo.h"

#include <QXmlStreamReader>

namespace qm {

namespace {
using namespace DirectoryValidation;

struct RawServer {
    QString host, port, display, regionIds;
    qint64 line;
};

QString attr(const QXmlStreamAttributes& a, const char* name, bool* present)
{
    *present = a.hasAttribute(QLatin1String(name));
    return a.value(QLatin1String(name)).toString();
}

QMRegionList regionsFor(const QString& ids, const QMRegionList& regions)
{
    QMRegionList result;
    for (const QString& piece : ids.split(QLatin1Char(','))) {
        const std::optional<qint64> id = parseDecimal(piece);
        if (!id) {
            continue;
        }
        for (const QMRegionPtr& region : regions) {
            if (region->id() == *id) {
                result.append(region);
            }
        }
    }
    return result;
}
} // namespace

ServerInfoParseResult parseServerInfo(const QByteArray& body)
{
    ServerInfoParseResult result;
    QXmlStreamReader xml(body);
    QStringList path;
    bool sawUser = false;
    bool hasRemoteFile = false;
    QList<RawServer> rawServers;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            path.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        path.append(xml.name().toString());
        const QString where = QLatin1Char('/') + path.join(QLatin1Char('/'));
        const QXmlStreamAttributes a = xml.attributes();
        bool present = false;
        if (where == QLatin1String("/user")) {
            sawUser = true;
            const QString file = attr(a, "remoteFileName", &present);
            if (!present) {
                result.error = QStringLiteral("The answer's user element has no remoteFileName.");
                return result;
            }
            if (!isValidRemotePath(file)) {
                result.error = QStringLiteral("The answer's remoteFileName is not a safe absolute path.");
                return result;
            }
            hasRemoteFile = true;
            result.info.remoteFileName = file;
        } else if (where == QLatin1String("/user/name")) {
            const QString code = attr(a, "authCode", &present);
            if (present) {
                result.info.authCode = code;
            } else {
                result.skipped.append(
                    QStringLiteral("Skipped a name element without authCode at line %1.").arg(xml.lineNumber()));
            }
        } else if (where == QLatin1String("/user/regions/region")) {
            bool hasName = false;
            const QString idText = attr(a, "id", &present);
            const QString name = attr(a, "name", &hasName);
            const std::optional<qint64> id = present ? parseDecimal(idText) : std::nullopt;
            if (!id || !hasName) {
                result.skipped.append(QStringLiteral("Skipped a region element without a valid id and name at line %1.")
                                          .arg(xml.lineNumber()));
            } else {
                result.info.regions.append(std::make_shared<QMRegion>(name, *id));
            }
        } else if (where == QLatin1String("/user/servers/server")) {
            RawServer s;
            bool h = false, p = false, d = false, r = false;
            s.host = attr(a, "host", &h);
            s.port = attr(a, "port", &p);
            s.display = attr(a, "display", &d);
            s.regionIds = attr(a, "regions", &r);
            s.line = xml.lineNumber();
            if (!(h && p && d && r)) {
                result.skipped.append(QStringLiteral("Skipped a server element without host, port, display and regions "
                                                     "at line %1.")
                                          .arg(s.line));
            } else if (isIpv6Literal(s.host)) {
                result.skipped.append(QStringLiteral("Skipped a server element with the IPv6 address %1 at line %2: "
                                                     "the tunnel and copy tools can not be given one.")
                                          .arg(s.host)
                                          .arg(s.line));
            } else if (!isValidHost(s.host) || !isValidPort(s.port)) {
                result.skipped.append(
                    QStringLiteral("Skipped a server element with an invalid host or port at line %1.").arg(s.line));
            } else {
                rawServers.append(s);
            }
        }
    }
    if (xml.hasError()) {
        result.error = QStringLiteral("The answer is not well-formed XML: %1 (line %2)")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber());
        return result;
    }
    if (!sawUser || !hasRemoteFile) {
        result.error = QStringLiteral("The answer has no user document element.");
        return result;
    }
    // Regions first, whatever the element order: servers refer to them by id.
    for (const RawServer& s : std::as_const(rawServers)) {
        result.info.servers.append(
            std::make_shared<SshServer>(s.host, s.port, s.display, regionsFor(s.regionIds, result.info.regions)));
    }
    result.usable = true;
    return result;
}

} // namespace qm
