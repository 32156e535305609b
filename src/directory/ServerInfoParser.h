#pragma once

#include "directory/ServerInfo.h"

#include <QByteArray>
#include <QHash>
#include <QXmlStreamReader>

#include <memory>

namespace qm {

// Bytes in, directory out: an answer counts only with a `user` document element that carries a
// safe `remoteFileName`; malformed or unsafe region and server elements are skipped. The work is
// linear in the answer's size and can be done a slice at a time, so that the caller's event loop
// keeps turning while a large answer is read.
class ServerInfoParser {
public:
    static constexpr int kMaxRegions = 1000;
    static constexpr int kMaxServers = 5000;
    // Per server; an id listed many times would otherwise multiply the regions.
    static constexpr int kMaxRegionsPerServer = kMaxRegions;
    static constexpr int kMaxSkippedLines = 20;
    static constexpr qint64 kSliceBytes = 64 * 1024;
    // The error when the reader meets a document type or an entity reference.
    static inline const QString kDeclarationRefusal =
        QStringLiteral("The answer holds a document type or an entity reference; a directory has none.");

    explicit ServerInfoParser(QByteArray body);
    ~ServerInfoParser();
    ServerInfoParser(const ServerInfoParser&) = delete;
    ServerInfoParser& operator=(const ServerInfoParser&) = delete;

    // Reads about `budget` more bytes of the answer (or links that many region references);
    // true once the result is complete.
    bool parseSome(qint64 budget = kSliceBytes);
    bool isDone() const { return m_phase == Phase::Done; }
    // Complete once parseSome() has returned true.
    const ServerInfoParseResult& result() const { return m_result; }

private:
    enum class Phase { Check, Read, Link, Done };
    enum class Kind { Other, User, Regions, Servers };
    struct RawServer {
        QString host, port, display, regionIds;
        qint64 line = 0;
    };

    void readSome(qint64 budget);
    void startElement();
    void linkSome(qint64 budget);
    void skip(const QString& line);
    void fail(const QString& error);
    void finish();

    QByteArray m_body;
    std::unique_ptr<QXmlStreamReader> m_xml;
    Phase m_phase = Phase::Check;
    int m_depth = 0;
    Kind m_parent[3] = {Kind::Other, Kind::Other, Kind::Other}; // kinds of the open elements at depths 1..3
    bool m_sawUser = false;
    QList<RawServer> m_rawServers;
    qsizetype m_linked = 0;
    QHash<qint64, QList<qsizetype>> m_regionIndex; // id -> positions in the region list, in order
    qint64 m_regionsLeftOut = 0;
    qint64 m_serversLeftOut = 0;
    qint64 m_skippedUnlogged = 0;
    ServerInfoParseResult m_result;
};

// The whole answer at once (tests, tools).
ServerInfoParseResult parseServerInfo(const QByteArray& body);

} // namespace qm
