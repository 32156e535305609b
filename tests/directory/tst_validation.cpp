// What may reach a tool's argument list or a local path from the directory or the deployment file.
#include "directory/DirectoryValidation.h"
#include "model/Endpoint.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QTest>

using namespace qm;

// Table-driven checks of the value checks for hosts, ports, remote paths, signed decimals and
// host-key pins; each row gives the text and whether it must pass.
class TestValidation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A host passes as a name, even with a final dot or as a single label, or as exactly four
    // decimal IPv4 parts from 0 to 255. Blanks, line ends, '@', ':', a leading '-', IPv6 and the
    // short, hex, octal-looking or single-number IPv4 forms must all fail.
    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        QTest::addRow("name") << u"hk01.relay.quillmere.example"_qs << true;
        QTest::addRow("name with final dot") << u"relay.example."_qs << true;
        QTest::addRow("single label") << u"localhost"_qs << true;
        QTest::addRow("dotted quad") << u"127.0.0.2"_qs << true;
        QTest::addRow("dotted quad limits") << u"255.255.255.0"_qs << true;
        QTest::addRow("digits in labels") << u"1a.example"_qs << true;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("option") << u"-oProxyCommand=x"_qs << false;
        QTest::addRow("line end after") << u"relay.example\n"_qs << false;
        QTest::addRow("line end after address") << u"127.0.0.2\n"_qs << false;
        QTest::addRow("blank before") << u" relay.example"_qs << false;
        QTest::addRow("blank after address") << u"127.0.0.2 "_qs << false;
        QTest::addRow("tab after") << u"relay.example\t"_qs << false;
        QTest::addRow("CR LF after") << u"relay.example\r\n"_qs << false;
        QTest::addRow("short IPv4") << u"127.1"_qs << false;
        QTest::addRow("hex IPv4") << u"0x7f.1"_qs << false;
        QTest::addRow("hex part in quad") << u"0x7f.0.0.1"_qs << false;
        QTest::addRow("octal-looking IPv4") << u"0127.0.0.1"_qs << false;
        QTest::addRow("single number") << u"2130706433"_qs << false;
        QTest::addRow("part too large") << u"127.0.0.256"_qs << false;
        QTest::addRow("five parts") << u"1.2.3.4.5"_qs << false;
        // A digits-only last label must fail even though the labels before it are names.
        QTest::addRow("numeric last label") << u"relay.example.123"_qs << false;
        QTest::addRow("IPv6") << u"::1"_qs << false;
        QTest::addRow("user at host") << u"a@relay.example"_qs << false;
        QTest::addRow("colon") << u"relay.example:22"_qs << false;
    }
    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, valid);
        QCOMPARE(Endpoint::isValidHost(host), valid);
    }

    void otherValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("port") << u"port"_qs << u"2022"_qs << true;
        QTest::addRow("port with line end") << u"port"_qs << u"2022\n"_qs << false;
        QTest::addRow("port with blank") << u"port"_qs << u" 22"_qs << false;
        // Ports run from 1 to 65535 in plain digits; 0, 65536 and any blank or line end fail.
        QTest::addRow("port 0") << u"port"_qs << u"0"_qs << false;
        QTest::addRow("port too large") << u"port"_qs << u"65536"_qs << false;
        QTest::addRow("path") << u"path"_qs << u"/var/quillmere/file"_qs << true;
        QTest::addRow("path with line end") << u"path"_qs << u"/var/quillmere/file\n"_qs << false;
        // A path with '..' fails even when it is absolute, and a relative path fails only when it
        // starts with '-'.
        QTest::addRow("path going up") << u"path"_qs << u"/var/../etc/shadow"_qs << false;
        QTest::addRow("relative path") << u"path"_qs << u"file"_qs << true; // in the relay account's home
        QTest::addRow("relative path read as an option") << u"path"_qs << u"-file"_qs << false;
        QTest::addRow("decimal") << u"decimal"_qs << u"-42"_qs << true;
        QTest::addRow("decimal with line end") << u"decimal"_qs << u"42\n"_qs << false;
        QTest::addRow("decimal with blank") << u"decimal"_qs << u"4 2"_qs << false;
        QTest::addRow("lone sign") << u"decimal"_qs << u"+"_qs << false;
        // One past the largest signed 64-bit value, so parseDecimal must report overflow instead
        // of returning a wrapped number.
        QTest::addRow("decimal overflow") << u"decimal"_qs << u"9223372036854775808"_qs << false;
        QTest::addRow("sha256 pin") << u"pin"_qs << u"SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ"_qs << true;
        QTest::addRow("md5 pin") << u"pin"_qs << u"a3:5b:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd"_qs << true;
        QTest::addRow("pin with line end")
            << u"pin"_qs << u"SHA256:VV02AjGd+Vv/E0TCW9XJFVIxkXD2PE/OCFT0cZvlLsQ\n"_qs << false;
        // Pins pass in the SHA256 form or the colon-separated hex form; a cut-short or option-like
        // value fails.
        QTest::addRow("pin too short") << u"pin"_qs << u"SHA256:VV02AjGd"_qs << false;
        QTest::addRow("pin as option") << u"pin"_qs << u"-oProxyCommand=x"_qs << false;
    }
    void otherValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        bool result = false;
        // kind picks the check; any kind other than port, path or decimal goes to the pin check.
        if (kind == u"port"_qs) {
            result = Endpoint::isValidPort(text);
        } else if (kind == u"path"_qs) {
            result = DirectoryValidation::isValidRemotePath(text);
        } else if (kind == u"decimal"_qs) {
            result = DirectoryValidation::parseDecimal(text).has_value();
        } else {
            result = Endpoint::isValidHostKeyPin(text);
        }
        QCOMPARE(result, valid);
    }
};

QM_TEST_MAIN(TestValidation, QCoreApplication)
#include "tst_validation.moc"
