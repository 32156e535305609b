/*
 * Exercises the parser for the server-information answer with data rows and focused cases. Each
 * body goes through parseServerInfo and is checked for usability, for error text when refused, for
 * the region ids of the kept servers and for the skip log. The helpers build an answer from a
 * fixed region list plus server elements supplied by the caller. layout turns a result back into
 * one id string, so a whole answer compares as a single value. The shape rows also call
 * XmlShapeCheck::check directly, and the slicing case drives ServerInfoParser::parseSome until it
 * reports completion and must match a single pass.
 */
#include "directory/DirectoryValidation.h"
#include "directory/ServerInfoParser.h"
#include "directory/XmlShapeCheck.h"
#include "support/TestMain.h"

#include <QCoreApplication>

using namespace qm;

namespace {
// Every answer built by answer() carries these three regions with ids 1 to 3, so id 9 in the rows
// below never names a region.
const QByteArray kRegions =
    R"(<regions><region id="1" name="A"/><region id="2" name="B"/><region id="3" name="C"/></regions>)";

// Builds a whole user element: two name elements (fields() expects the second authCode to win),
// the regions, then one servers list. An empty userAttrs gives "<user >" with no remoteFileName at
// all, which the "no remoteFileName" row depends on.
QByteArray answer(const QByteArray& servers, const QByteArray& userAttrs = R"(remoteFileName="/var/quillmere/file")")
{
    return "<user " + userAttrs + R"(><name authCode="X1"/><name authCode="X2"/>)" + kRegions + "<servers>" + servers +
           "</servers></user>";
}

// Builds one server element with a display attribute. The default host and port are meant to pass,
// so a row changes only the field it tests. The regions text goes into the attribute exactly as
// given; for example server("1, 3") keeps the blank.
QByteArray server(const QByteArray& regions, const QByteArray& host = "relay1.example", const QByteArray& port = "22")
{
    return R"(<server host=")" + host + R"(" port=")" + port + R"(" display="S" regions=")" + regions + R"("/>)";
}

// Region ids of each parsed server, e.g. "1,3;2".
QString layout(const ServerInfo& info)
{
    QStringList out;
    for (const SshServerPtr& s : info.servers) {
        QStringList ids;
        // A server whose regions are absent counts the same as one with an empty list and adds an
        // empty id string.
        for (const QMRegionPtr& r : s->regions().value_or(QMRegionList())) {
            // Membership is identity: every region must be one of the answer's own objects.
            if (!info.regions.contains(r)) {
                return QStringLiteral("foreign region object");
            }
            // The id is dereferenced without a check, so every region the parser links to a server
            // must carry an id.
            ids << QString::number(*r->id());
        }
        // Ids are joined by ',' and servers by ';'. Servers with regions 1,3 and 2 give "1,3;2".
        // One server with no regions and no servers at all both give "", so rows expecting ""
        // cannot tell these two cases apart.
        out << ids.join(QLatin1Char(','));
    }
    return out.join(QLatin1Char(';'));
}
} // namespace

class TestServerInfoParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a raw body, whether the parser must call it usable, and the expected layout.
    // Unusable rows leave the layout empty because answers() then checks only for an error text.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("servers"); // region ids per kept server

        QTest::addRow("good") << answer(server("1,3") + server("2", "127.0.0.2", "2022")) << true << "1,3;2";
        QTest::addRow("ids in attribute order") << answer(server("3,1")) << true << "3,1";
        // With "1, 3" only id 1 is linked: the " 3" piece is dropped, not trimmed, and the server
        // itself is still kept.
        QTest::addRow("blank after comma") << answer(server("1, 3")) << true << "1";
        QTest::addRow("empty regions") << answer(server("")) << true << "";
        // Id 9 matches no region, so only 1 is linked and the server is not dropped for it.
        QTest::addRow("unknown id skipped") << answer(server("1,9")) << true << "1";
        // A repeated id gives two references to the same region object, not one.
        QTest::addRow("id twice") << answer(server("2,2")) << true << "2,2";
        QTest::addRow("no children") << QByteArray(R"(<user remoteFileName="/f"/>)") << true << "";
        // A host that reads as an option drops only its own server; the second server, with the
        // default host, remains, so the layout is "2".
        QTest::addRow("option as host") << answer(server("1", "-oProxyCommand=x") + server("2")) << true << "2";
        QTest::addRow("host with blank") << answer(server("1", "a b")) << true << "";
        QTest::addRow("ipv4 host") << answer(server("1", "127.0.0.3")) << true << "1";
        QTest::addRow("ipv6 host") << answer(server("1", "::1") + server("2")) << true << "2";
        // Rows with a bad port or no display drop their only server, yet the answer stays usable
        // with an empty layout.
        QTest::addRow("port zero") << answer(server("1", "h", "0")) << true << "";
        QTest::addRow("port too big") << answer(server("1", "h", "65536")) << true << "";
        QTest::addRow("port not decimal") << answer(server("1", "h", "22;x")) << true << "";
        QTest::addRow("server without display") << answer(R"(<server host="h" port="22" regions="1"/>)") << true << "";
        // The empty userAttrs leaves out remoteFileName entirely, and that makes the whole answer
        // unusable.
        QTest::addRow("no remoteFileName") << answer(server("1"), "") << false << "";
        QTest::addRow("unsafe remoteFileName") << answer(server("1"), R"(remoteFileName="/tmp/a b;rm")") << false << "";
        QTest::addRow("relative remoteFileName") << answer(server("1"), R"(remoteFileName="qm/file")") << true << "1";
        QTest::addRow("option-like remoteFileName") << answer(server("1"), R"(remoteFileName="-oX")") << false << "";
        QTest::addRow("relative dot-dot remoteFileName")
            << answer(server("1"), R"(remoteFileName="a/../../etc/x")") << false << "";
        QTest::addRow("dot-dot remoteFileName")
            << answer(server("1"), R"(remoteFileName="/var/../etc/x")") << false << "";
        // A well-formed document whose root is not user is refused even though a user element is
        // nested inside it.
        QTest::addRow("other root") << QByteArray(R"(<html><user remoteFileName="/f"/></html>)") << false << "";
        QTest::addRow("garbage") << QByteArray("\x01\x02 not xml <<<") << false << "";
        QTest::addRow("empty body") << QByteArray() << false << "";
        // Cuts the answer at 60 bytes, inside the user element and before any region, so the
        // document never closes.
        QTest::addRow("truncated") << answer(server("1")).left(60) << false << "";
        // Each entity level expands ten times, so a is 10 characters, b 100, c 1000, d 10000 and e
        // 100000; the authCode would reach 300000 characters. The shapes rows show that any
        // declaration is refused before parsing.
        QTest::addRow("entity bomb")
            << QByteArray(
                   R"(<!DOCTYPE user [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]><user remoteFileName="/f"><name authCode="&e;&e;&e;"/></user>)")
            << false << "";
    }

    // Each row checks only one side: the layout when the answer is usable, otherwise only that
    // some error text is present.
    void answers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, usable);
        QFETCH(QString, servers);
        const ServerInfoParseResult r = parseServerInfo(body);
        QCOMPARE(r.usable, usable);
        if (usable) {
            QCOMPARE(layout(r.info), servers);
        } else {
            QVERIFY(!r.error.isEmpty());
        }
    }

    void fields()
    {
        // One well-formed server on port 443 with regions 1 and 2, to check the values copied into
        // the result.
        const ServerInfoParseResult r = parseServerInfo(answer(server("1,2", "relay1.example", "443")));
        QVERIFY(r.usable);
        QCOMPARE(r.info.remoteFileName, QStringLiteral("/var/quillmere/file"));
        QCOMPARE(r.info.authCode, std::optional(QStringLiteral("X2"))); // the last name element wins
        QCOMPARE(r.info.regions.size(), 3);
        // Regions keep document order, so index 1 is the second region, named B.
        QCOMPARE(r.info.regions.at(1)->name(), std::optional(QStringLiteral("B")));
        const SshServerPtr s = r.info.servers.value(0);
        QVERIFY(s);
        QCOMPARE(s->host(), QStringLiteral("relay1.example"));
        QCOMPARE(s->port(), QStringLiteral("443"));
        QCOMPARE(s->name(), std::optional(QStringLiteral("S")));
        // A freshly parsed server carries speed 0.0, because nothing has been measured yet.
        QCOMPARE(s->speed(), 0.0);
    }

    // A relative test-file path is what the copy tool reads from the relay account's home: taken as
    // it is, and the log says so.
    void relativeRemoteFileNameIsKeptAndSaid()
    {
        const ServerInfoParseResult r = parseServerInfo(answer(server("1"), R"(remoteFileName="qm/file")"));
        QVERIFY(r.usable);
        QCOMPARE(r.info.remoteFileName, QStringLiteral("qm/file"));
        QCOMPARE(r.info.servers.size(), 1);
        QCOMPARE(r.skipped,
                 QStringList{QStringLiteral("The answer's remoteFileName \"qm/file\" is relative: the relays are "
                                            "asked for it in the relay account's home directory.")});
        // An absolute remoteFileName adds no skip line at all.
        QVERIFY(parseServerInfo(answer(server("1"))).skipped.isEmpty());
    }

    void malformedRegionsSkipped()
    {
        // Four regions: a non-numeric id, no id, "+4" and a value beyond any integer range. Only
        // "+4" is kept, as id 4, and each of the other three costs one skip line.
        const QByteArray body =
            R"(<user remoteFileName="/f"><regions><region id="x" name="bad"/><region name="noid"/>)"
            R"(<region id="+4" name="plus"/><region id="99999999999999999999" name="big"/></regions></user>)";
        const ServerInfoParseResult r = parseServerInfo(body);
        QVERIFY(r.usable);
        QCOMPARE(r.info.regions.size(), 1);
        QCOMPARE(*r.info.regions.first()->id(), 4);
        QCOMPARE(r.skipped.size(), 3);
    }

    // The tools' "user@host:path" and "port:host:port" forms can not carry an IPv6 literal: such a
    // relay is left out at once, and the log says why.
    void ipv6RelaySkippedWithReason()
    {
        // The IPv6 server is dropped while the plain one, with the same region, stays; exactly one
        // skip line names the literal.
        const ServerInfoParseResult r = parseServerInfo(answer(server("1", "fe80::1") + server("1")));
        QCOMPARE(r.info.servers.size(), 1);
        QCOMPARE(r.skipped.size(), 1);
        QVERIFY2(r.skipped.first().contains(QStringLiteral("IPv6 address fe80::1")), qPrintable(r.skipped.first()));
    }

    // Elements beyond the caps are counted, not kept; the answer stays usable.
    void countsAreCapped()
    {
        // Sends 1007 regions, of which 1000 are kept and 7 reported.
        QByteArray regions = "<regions>";
        for (int i = 1; i <= 1000 + 7; ++i) {
            regions += "<region id='" + QByteArray::number(i) + "' name='R'/>";
        }
        QByteArray servers = "<servers>";
        // Sends 5003 servers here plus the one in the first servers element, 5004 in all, so 4 are
        // reported beyond the first 5000.
        for (int i = 0; i < 5000 + 3; ++i) {
            servers += server("1", "relay" + QByteArray::number(i) + ".example");
        }
        // An id listed again and again may not multiply one server's regions without bound.
        QByteArray repeated = "1";
        // "1" followed by 3000 ",1" gives 3001 references to region 1.
        for (int i = 0; i < 3000; ++i) {
            repeated += ",1";
        }
        // The repeated server comes before the regions element, yet its ids must still resolve, so
        // linking cannot depend on regions appearing first.
        const QByteArray body = "<user remoteFileName='/f'><servers>" + server(repeated) + "</servers>" + regions +
                                "</regions>" + servers + "</servers></user>";
        const ServerInfoParseResult r = parseServerInfo(body);
        QVERIFY(r.usable);
        QCOMPARE(r.info.regions.size(), 1000);
        QCOMPARE(r.info.servers.size(), 5000);
        // The 3001 references are cut to 1000, the same cap as for the regions themselves.
        QCOMPARE(r.info.servers.first()->regions()->size(), 1000);
        const QString lines = r.skipped.join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("Left out 7 region elements beyond the first 1000.")),
                 qPrintable(lines));
        QVERIFY(lines.contains(QStringLiteral("Left out 4 server elements beyond the first 5000.")));
        QVERIFY(lines.contains(QStringLiteral("lists more than 1000 regions; kept the first 1000.")));
    }

    // Thousands of bad elements give a bounded number of log lines.
    void skippedLinesAreBounded()
    {
        // Each of the 5000 servers has port 0 and earns a skip; the first 20 get their own line
        // and one summary line counts the other 4980.
        QByteArray servers;
        for (int i = 0; i < 5000; ++i) {
            servers += "<server host='h' port='0' display='d' regions='1'/>";
        }
        const ServerInfoParseResult r = parseServerInfo(answer(servers));
        QVERIFY(r.usable);
        QCOMPARE(r.skipped.size(), 20 + 1);
        QCOMPARE(r.skipped.last(), QStringLiteral("Skipped 4980 more elements like those above without a line each."));
    }

    // Shapes that make general XML parsing slow are refused before parsing; the limits themselves pass.
    void shapes_data()
    {
        // Each row gives a body and the phrase that the refusal must contain; an empty phrase
        // means the shape is accepted.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refusal"); // empty: the shape is accepted
        // Depth counts the user element too: nested(64) is user plus 63 a elements, 64 levels in
        // all.
        auto nested = [](int depth) {
            return "<user remoteFileName='/f'>" + QByteArray("<a>").repeated(depth - 1) +
                   QByteArray("</a>").repeated(depth - 1) + "</user>";
        };
        // Puts count attributes on one b element; the single attribute on user is not part of that
        // count.
        auto attributes = [](int count) {
            QByteArray e = "<user remoteFileName='/f'><b";
            for (int i = 1; i <= count; ++i) {
                e += " a" + QByteArray::number(i) + "='x'";
            }
            return e + "/></user>";
        };
        QTest::addRow("depth at the limit") << nested(64) << "";
        QTest::addRow("depth beyond the limit") << nested(65) << "nests elements more than 64 deep";
        QTest::addRow("attributes at the limit") << attributes(32) << "";
        QTest::addRow("attributes beyond the limit") << attributes(33) << "more than 32 attributes";
        // Must be accepted: the '>' and '=' inside a quoted value, a comment, CDATA and a
        // processing instruction must not be read as elements or attributes.
        QTest::addRow("'>' and '=' inside values")
            << QByteArray("<user remoteFileName='/f' x='a>b=c=d'><!-- <a><a> --><![CDATA[<b c=d>]]><?pi <x>?></user>")
            << "";
        QTest::addRow("doctype") << QByteArray("<!DOCTYPE user><user remoteFileName='/f'/>")
                                 << "document type or other declaration";
        QTest::addRow("entity declaration")
            << QByteArray("<!ENTITY a 'b'><user remoteFileName='/f'/>") << "document type or other declaration";
        // Whatever the encoding, a declaration or an entity never reaches the reader.
        const QString doc = QStringLiteral("<!DOCTYPE user [<!ENTITY a \"b\">]><user remoteFileName=\"/f\">&a;</user>");
        // Writes each UTF-16 unit as two bytes in the chosen order. Every ASCII character then
        // carries a zero byte, which is the NUL refusal these rows expect, with or without a BOM.
        auto utf16 = [&doc](bool bom, bool bigEndian) {
            QByteArray out = bom ? (bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE")) : QByteArray();
            for (const QChar c : doc) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xff);
                out += bigEndian ? hi : lo;
                out += bigEndian ? lo : hi;
            }
            return out;
        };
        QTest::addRow("UTF-16 LE with BOM") << utf16(true, false) << "NUL bytes";
        QTest::addRow("UTF-16 BE without BOM") << utf16(false, true) << "NUL bytes";
        // UTF-32 big-endian: the BOM 00 00 FE FF, then for each character two zero bytes and its
        // 16-bit unit.
        QByteArray utf32("\x00\x00\xFE\xFF");
        for (const QChar c : doc) {
            utf32 += QByteArray(2, '\0');
            utf32 += char(c.unicode() >> 8);
            utf32 += char(c.unicode() & 0xff);
        }
        QTest::addRow("UTF-32 BE with BOM") << utf32 << "NUL bytes";
        // A UTF-16 little-endian BOM in front of plain ASCII bytes has no NUL, so it is refused
        // for the mark itself.
        QTest::addRow("UTF-16 BOM alone") << QByteArray("\xFF\xFE<user remoteFileName='/f'/>") << "byte-order mark";
        // The length of 28 keeps the NUL after the 27 characters, which the C-string constructor
        // would otherwise stop at.
        QTest::addRow("NUL byte") << QByteArray("<user remoteFileName='/f'/>\0", 28) << "NUL bytes";
        QTest::addRow("declared UTF-16") << QByteArray(
                                                "<?xml version='1.0' encoding='UTF-16'?><user remoteFileName='/f'/>")
                                         << "declares the encoding";
        QTest::addRow("declared EBCDIC") << QByteArray("<?xml version=\"1.0\" encoding = \"IBM037\"?><user/>")
                                         << "declares the encoding";
        // A UTF-8 BOM with UTF-8 declared passes, unlike any other declared encoding.
        QTest::addRow("declared UTF-8 with BOM")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><user remoteFileName='/f'/>") << "";
        QTest::addRow("entity reference in a value")
            << QByteArray("<user remoteFileName='/f'><name authCode='&x;'/></user>") << "entity reference";
        // The five predefined entities and numeric character references pass; only named
        // references of other kinds are refused.
        QTest::addRow("predefined and character references")
            << QByteArray("<user remoteFileName='/f'><name authCode='&amp;&lt;&#65;&#x42;'/></user>") << "";
    }

    void shapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, refusal);
        // The standalone check must give the same refusal that parseServerInfo later reports in
        // its error text.
        const QString why = XmlShapeCheck::check(body);
        QVERIFY2(refusal.isEmpty() ? why.isEmpty() : why.contains(refusal), qPrintable(why));
        const ServerInfoParseResult r = parseServerInfo(body);
        QCOMPARE(r.usable, refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QVERIFY2(r.error.contains(refusal), qPrintable(r.error));
        }
    }

    // Slices give the same result as one pass, and a large answer takes many of them.
    void slices()
    {
        QByteArray servers;
        for (int i = 0; i < 4000; ++i) {
            // Odd servers get regions 1,3 and even ones get 2, so an out-of-step resume between
            // slices would show up in the layout.
            servers += server(i % 2 ? "1,3" : "2", "relay" + QByteArray::number(i) + ".example");
        }
        const QByteArray body = answer(servers);
        const ServerInfoParseResult whole = parseServerInfo(body);
        ServerInfoParser parser(body);
        int slices = 1;
        // parseSome returns true once parsing is finished; each false return counts one more
        // slice.
        while (!parser.parseSome(4096)) {
            ++slices;
        }
        // The slice count must exceed the body size divided by 8192, so parsing must really stop
        // and resume many times rather than finish in a few calls.
        QVERIFY2(slices > body.size() / 8192, qPrintable(QString::number(slices)));
        QVERIFY(parser.result().usable);
        QCOMPARE(parser.result().info.servers.size(), 4000);
        QStringList expected;
        for (int i = 0; i < 4000; ++i) {
            expected << (i % 2 ? QStringLiteral("1,3") : QStringLiteral("2"));
        }
        QCOMPARE(layout(parser.result().info), expected.join(QLatin1Char(';')));
        // The single-pass result must give the same layout as the sliced one.
        QCOMPARE(layout(whole.info), expected.join(QLatin1Char(';')));
    }
};

QM_TEST_MAIN(TestServerInfoParser, QCoreApplication)
#include "tst_serverinfoparser.moc"
