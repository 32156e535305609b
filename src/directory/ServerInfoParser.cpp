/*
 * Turns an answer's bytes into a ServerInfoParseResult in resumable steps: a shape check, a
 * streaming read that collects regions and raw server attributes, then a linking pass that
 * resolves each server's region ids. parseSome() does one step of the current phase per call.
 * fail() and finish() both end in the Done phase and release the reader and working lists. m_depth
 * and m_parent track where the reader stands, so only user, user/regions/region and
 * user/servers/server are read; everything else is only checked for well-formedness.
 */
#include "directory/ServerInfoParser.h"

#include "directory/DirectoryValidation.h"
#include "directory/XmlShapeCheck.h"
#include "model/Endpoint.h"

namespace qm {

namespace {
using namespace DirectoryValidation;

// Presence is reported separately because an absent attribute and an empty one both give an empty
// string here.
QString attr(const QXmlStreamAttributes& a, QLatin1String name, bool* present)
{
    *present = a.hasAttribute(name);
    return a.value(name).toString();
}
} // namespace

ServerInfoParser::ServerInfoParser(QByteArray body)
    : m_body(std::move(body))
{
}

ServerInfoParser::~ServerInfoParser() = default;

// The Check phase runs the whole shape check and builds the reader without reading, so the first
// read slice comes on the next call; in Done this returns true at once.
bool ServerInfoParser::parseSome(qint64 budget)
{
    switch (m_phase) {
    case Phase::Check: {
        const QString refused = XmlShapeCheck::check(m_body);
        if (!refused.isEmpty()) {
            fail(refused);
            break;
        }
        m_xml = std::make_unique<QXmlStreamReader>(m_body);
        // The directory uses no namespaces; resolving prefixes costs time per declaration in scope.
        m_xml->setNamespaceProcessing(false);
        m_phase = Phase::Read;
        break;
    }
    case Phase::Read:
        readSome(budget);
        break;
    case Phase::Link:
        linkSome(budget);
        break;
    case Phase::Done:
        break;
    }
    return isDone();
}

void ServerInfoParser::readSome(qint64 budget)
{
    QXmlStreamReader& xml = *m_xml;
    // At least one character per call, even for a zero or negative budget, so callers always
    // progress; the offset is checked between tokens, so a slice can run past stop by one token.
    const qint64 stop = xml.characterOffset() + std::max<qint64>(budget, 1);
    while (!xml.atEnd() && xml.characterOffset() < stop) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            startElement();
            if (m_phase == Phase::Done) {
                return;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --m_depth;
        } else if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            // The shape check refuses these first; this holds should it ever miss one.
            fail(kDeclarationRefusal);
            return;
        }
    }
    // The budget ran out before the end; the rest waits for the next call.
    if (!xml.atEnd()) {
        return;
    }
    // The reader also counts as at its end after an error, so this check must come first; a reader
    // error outranks a missing user element.
    if (xml.hasError()) {
        fail(QStringLiteral("The answer is not well-formed XML: %1 (line %2)")
                 .arg(xml.errorString())
                 .arg(xml.lineNumber()));
        return;
    }
    if (!m_sawUser) {
        fail(QStringLiteral("The answer has no user document element."));
        return;
    }
    // The index is built only after all regions are read, since servers may come before the
    // regions element; a repeated id keeps every position, e.g. two regions with id 7 give 7 ->
    // [i, j].
    for (qsizetype i = 0; i < m_result.info.regions.size(); ++i) {
        m_regionIndex[*m_result.info.regions.at(i)->id()].append(i);
    }
    m_phase = Phase::Link;
}

void ServerInfoParser::startElement()
{
    QXmlStreamReader& xml = *m_xml;
    // Every start tag raises the depth and every end tag lowers it, so m_parent[m_depth - 1]
    // always describes the open ancestor at that level.
    ++m_depth;
    const QStringView name = xml.name();
    Kind kind = Kind::Other;
    bool present = false;
    if (m_depth == 1) {
        if (name != QLatin1String("user")) {
            // Only `user` is a directory; the rest is read to the end for well-formedness alone.
            m_parent[0] = Kind::Other;
            // This skips the assignment at the end; with m_parent[0] Other, no descendant of this
            // root matches a branch below.
            return;
        }
        kind = Kind::User;
        m_sawUser = true;
        const QString file = attr(xml.attributes(), QLatin1String("remoteFileName"), &present);
        if (!present) {
            fail(QStringLiteral("The answer's user element has no remoteFileName."));
            return;
        }
        if (!isValidRemotePath(file)) {
            fail(QStringLiteral("The answer's remoteFileName is not a safe path."));
            return;
        }
        // A valid path without a leading '/' is kept but noted; it is appended directly, not
        // through skip(), so the line cap does not count it.
        if (!file.startsWith(QLatin1Char('/'))) {
            m_result.skipped.append(QStringLiteral("The answer's remoteFileName \"") + file +
                                    QStringLiteral("\" is relative: the relays are asked for it in the relay account's "
                                                   "home directory."));
        }
        m_result.info.remoteFileName = file;
    } else if (m_depth == 2 && m_parent[0] == Kind::User) {
        if (name == QLatin1String("name")) {
            const QString code = attr(xml.attributes(), QLatin1String("authCode"), &present);
            if (present) {
                m_result.info.authCode = code;
            } else {
                // A later name element with authCode overwrites an earlier one; one without it
                // leaves the earlier value.
                skip(QStringLiteral("Skipped a name element without authCode at line %1.").arg(xml.lineNumber()));
            }
        } else if (name == QLatin1String("regions")) {
            kind = Kind::Regions;
        } else if (name == QLatin1String("servers")) {
            kind = Kind::Servers;
        }
    } else if (m_depth == 3 && m_parent[1] == Kind::Regions && name == QLatin1String("region")) {
        const QXmlStreamAttributes a = xml.attributes();
        bool hasName = false;
        const QString idText = attr(a, QLatin1String("id"), &present);
        const QString regionName = attr(a, QLatin1String("name"), &hasName);
        // An absent id or one parseDecimal rejects gives nullopt; the name only has to be present
        // and may be empty.
        const std::optional<qint64> id = present ? parseDecimal(idText) : std::nullopt;
        if (!id || !hasName) {
            skip(QStringLiteral("Skipped a region element without a valid id and name at line %1.")
                     .arg(xml.lineNumber()));
        } else if (m_result.info.regions.size() >= kMaxRegions) {
            ++m_regionsLeftOut;
        } else {
            m_result.info.regions.append(std::make_shared<QMRegion>(regionName, *id));
        }
    } else if (m_depth == 3 && m_parent[1] == Kind::Servers && name == QLatin1String("server")) {
        const QXmlStreamAttributes a = xml.attributes();
        RawServer s;
        bool h = false, p = false, d = false, r = false;
        s.host = attr(a, QLatin1String("host"), &h);
        s.port = attr(a, QLatin1String("port"), &p);
        s.display = attr(a, QLatin1String("display"), &d);
        s.regionIds = attr(a, QLatin1String("regions"), &r);
        s.line = xml.lineNumber();
        if (!(h && p && d && r)) {
            skip(QStringLiteral("Skipped a server element without host, port, display and regions at line %1.")
                     .arg(s.line));
        } else if (Endpoint::isIpv6Literal(s.host)) {
            skip(QStringLiteral("Skipped a server element with the IPv6 address %1 at line %2: "
                                "the tunnel and copy tools can not be given one.")
                     .arg(s.host)
                     .arg(s.line));
        } else if (!Endpoint::isValidHost(s.host) || !Endpoint::isValidPort(s.port)) {
            skip(QStringLiteral("Skipped a server element with an invalid host or port at line %1.").arg(s.line));
        } else if (m_rawServers.size() >= kMaxServers) {
            ++m_serversLeftOut;
        } else {
            m_rawServers.append(std::move(s));
        }
    }
    // Kinds are recorded for depths 1 and 2 only; a depth-3 element needs no record because
    // nothing beneath it is read.
    if (m_depth <= 2) {
        m_parent[m_depth - 1] = kind;
    }
}

// Servers refer to regions by id, wherever the regions stand in the answer: linked after reading.
void ServerInfoParser::linkSome(qint64 budget)
{
    qint64 spent = 0;
    while (m_linked < m_rawServers.size() && spent < budget) {
        const RawServer& s = m_rawServers.at(m_linked++);
        // A server costs about as much as a few dozen bytes of its region list.
        spent += s.regionIds.size() + 64;
        QMRegionList regions;
        bool capped = false;
        // Empty pieces, non-decimal pieces and ids with no region are skipped without a log line.
        for (const QStringView piece : QStringView(s.regionIds).tokenize(QLatin1Char(','))) {
            const std::optional<qint64> id = parseDecimal(piece.toString());
            const auto found = id ? m_regionIndex.constFind(*id) : m_regionIndex.constEnd();
            if (found == m_regionIndex.constEnd()) {
                continue;
            }
            // Each region with that id is added in region-list order, so an id listed twice adds
            // its regions twice until the per-server cap.
            for (const qsizetype at : *found) {
                if (regions.size() >= kMaxRegionsPerServer) {
                    capped = true;
                    break;
                }
                regions.append(m_result.info.regions.at(at));
            }
            if (capped) {
                break;
            }
        }
        if (capped) {
            skip(QStringLiteral("A server element at line %1 lists more than %2 regions; kept the first %2.")
                     .arg(s.line)
                     .arg(kMaxRegionsPerServer));
        }
        // A server is kept even when none of its ids resolved; its region list is then empty.
        m_result.info.servers.append(std::make_shared<SshServer>(s.host, s.port, s.display, std::move(regions)));
    }
    // This is also true on the first call when no server was kept, so finish() runs then too.
    if (m_linked >= m_rawServers.size()) {
        finish();
    }
}

// Only the first kMaxSkippedLines lines are kept; later ones are counted and summed up by
// finish().
void ServerInfoParser::skip(const QString& line)
{
    if (m_result.skipped.size() < kMaxSkippedLines) {
        m_result.skipped.append(line);
    } else {
        ++m_skippedUnlogged;
    }
}

// The result keeps the regions and skipped lines gathered so far but is marked unusable with this
// error.
void ServerInfoParser::fail(const QString& error)
{
    m_result.usable = false;
    m_result.error = error;
    m_phase = Phase::Done;
    m_xml.reset();
    m_rawServers.clear();
}

// The summary lines come after the per-element lines they summarise; the result is marked usable
// only here.
void ServerInfoParser::finish()
{
    if (m_skippedUnlogged > 0) {
        m_result.skipped.append(
            QStringLiteral("Skipped %1 more elements like those above without a line each.").arg(m_skippedUnlogged));
    }
    if (m_regionsLeftOut > 0) {
        m_result.skipped.append(
            QStringLiteral("Left out %1 region elements beyond the first %2.").arg(m_regionsLeftOut).arg(kMaxRegions));
    }
    if (m_serversLeftOut > 0) {
        m_result.skipped.append(
            QStringLiteral("Left out %1 server elements beyond the first %2.").arg(m_serversLeftOut).arg(kMaxServers));
    }
    m_result.usable = true;
    m_phase = Phase::Done;
    m_xml.reset();
    m_rawServers.clear();
    m_regionIndex.clear();
}

// Every call advances a phase or the reader, so the loop ends.
ServerInfoParseResult parseServerInfo(const QByteArray& body)
{
    ServerInfoParser parser(body);
    while (!parser.parseSome()) {
    }
    return parser.result();
}

} // namespace qm
