#include "directory/DirectoryValidation.h"
#include "directory/ServerInfo.h"
#include "support/TestMain.h"

#include <QCoreApplication>

using namespace qm;

namespace {
const QByteArray kRegions =
    R"(<regions><region id="1" name="A"/><region id="2" name="B"/><region id="3" name="C"/></regions>)";

QByteArray answer(const QByteArray& servers, const QByteArray& userAttrs = R"(remoteFileName="/var/quillmere/file")")
{
    return "<user " + userAttrs + R"(><name authCode="X1"/><name authCode="X2"/>)" + kRegions + "<servers>" + servers +
           "</servers></user>";
}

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
        for (const QMRegionPtr& r : s->regions().value_or(QMRegionList())) {
            // Membership is identity: every region must be one of the answer's own objects.
            if (!info.regions.contains(r)) {
                return QStringLiteral("foreign region object");
            }
            ids << QString::number(*r->id());
        }
        out << ids.join(QLatin1Char(','));
    }
    return out.join(QLatin1Char(';'));
}
} // namespace

class TestServerInfoParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("servers"); // region ids per kept server

        QTest::addRow("good") << answer(server("1,3") + server("2", "127.0.0.2", "2022")) << true << "1,3;2";
        QTest::addRow("ids in attribute order") << answer(server("3,1")) << true << "3,1";
        QTest::addRow("blank after comma") << answer(server("1, 3")) << true << "1";
        QTest::addRow("empty regions") << answer(server("")) << true << "";
        QTest::addRow("unknown id skipped") << answer(server("1,9")) << true << "1";
        QTest::addRow("id twice") << answer(server("2,2")) << true << "2,2";
        QTest::addRow("no children") << QByteArray(R"(<user remoteFileName="/f"/>)") << true << "";
        QTest::addRow("option as host") << answer(server("1", "-oProxyCommand=x") + server("2")) << true << "2";
        QTest::addRow("host with blank") << answer(server("1", "a b")) << true << "";
        QTest::addRow("ipv4 host") << answer(server("1", "127.0.0.3")) << true << "1";
        QTest::addRow("ipv6 host") << answer(server("1", "::1") + server("2")) << true << "2";
        QTest::addRow("port zero") << answer(server("1", "h", "0")) << true << "";
        QTest::addRow("port too big") << answer(server("1", "h", "65536")) << true << "";
        QTest::addRow("port not decimal") << answer(server("1", "h", "22;x")) << true << "";
        QTest::addRow("server without display") << answer(R"(<server host="h" port="22" regions="1"/>)") << true << "";
        QTest::addRow("no remoteFileName") << answer(server("1"), "") << false << "";
        QTest::addRow("unsafe remoteFileName") << answer(server("1"), R"(remoteFileName="/tmp/a b;rm")") << false << "";
        QTest::addRow("relative remoteFileName") << answer(server("1"), R"(remoteFileName="file")") << false << "";
        QTest::addRow("dot-dot remoteFileName")
            << answer(server("1"), R"(remoteFileName="/var/../etc/x")") << false << "";
        QTest::addRow("other root") << QByteArray(R"(<html><user remoteFileName="/f"/></html>)") << false << "";
        QTest::addRow("garbage") << QByteArray("\x01\x02 not xml <<<") << false << "";
        QTest::addRow("empty body") << QByteArray() << false << "";
        QTest::addRow("truncated") << answer(server("1")).left(60) << false << "";
        QTest::addRow("entity bomb")
            << QByteArray(
                   R"(<!DOCTYPE user [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]><user remoteFileName="/f"><name authCode="&e;&e;&e;"/></user>)")
            << false << "";
    }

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
        const ServerInfoParseResult r = parseServerInfo(answer(server("1,2", "relay1.example", "443")));
        QVERIFY(r.usable);
        QCOMPARE(r.info.remoteFileName, QStringLiteral("/var/quillmere/file"));
        QCOMPARE(r.info.authCode, std::optional(QStringLiteral("X2"))); // the last name element wins
        QCOMPARE(r.info.regions.size(), 3);
        QCOMPARE(r.info.regions.at(1)->name(), std::optional(QStringLiteral("B")));
        const SshServerPtr s = r.info.servers.value(0);
        QVERIFY(s);
        QCOMPARE(s->host(), QStringLiteral("relay1.example"));
        QCOMPARE(s->port(), QStringLiteral("443"));
        QCOMPARE(s->name(), std::optional(QStringLiteral("S")));
        QCOMPARE(s->speed(), 0.0);
    }

    void malformedRegionsSkipped()
    {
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
        const ServerInfoParseResult r = parseServerInfo(answer(server("1", "fe80::1") + server("1")));
        QCOMPARE(r.info.servers.size(), 1);
        QCOMPARE(r.skipped.size(), 1);
        QVERIFY2(r.skipped.first().contains(QStringLiteral("IPv6 address fe80::1")), qPrintable(r.skipped.first()));
    }

    void largeAnswer()
    {
        QByteArray servers;
        for (int i = 0; i < 20000; ++i) {
            servers += server("1", "relay" + QByteArray::number(i) + ".example");
        }
        const ServerInfoParseResult r = parseServerInfo(answer(servers));
        QVERIFY(r.usable);
        QCOMPARE(r.info.servers.size(), 20000);
    }
};

QM_TEST_MAIN(TestServerInfoParser, QCoreApplication)
#include "tst_serverinfoparser.moc"
