// What a browser sent on a connection whose tunnel ended unanswered: sent again through the next
// tunnel only when it cannot do harm twice.
#include "support/TestMain.h"
#include "tunnel/ReplayRule.h"

#include <QTest>

using namespace qm;

// Registers Verdict with Qt's meta-type system so it can be a QTest column type and be read back
// by QFETCH.
Q_DECLARE_METATYPE(qm::ReplayRule::Verdict)

class TestReplayRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs everything a connection sent with the expected verdict: an empty stream is
    // Nothing, one complete bodiless GET, HEAD, OPTIONS or CONNECT is Replay, and anything more,
    // less or irregular is Refuse.
    void judge_data()
    {
        using V = ReplayRule::Verdict;
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<V>("verdict");
        const QByteArray get = "GET http://a.example/ HTTP/1.1\r\nHost: a.example\r\n\r\n";
        QTest::addRow("nothing sent") << QByteArray() << V::Nothing;
        QTest::addRow("GET") << get << V::Replay;
        QTest::addRow("HEAD") << QByteArray("HEAD http://a.example/ HTTP/1.1\r\nHost: a.example\r\n\r\n") << V::Replay;
        QTest::addRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: a.example\r\n\r\n") << V::Replay;
        QTest::addRow("CONNECT") << QByteArray("CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n\r\n")
                                 << V::Replay;
        QTest::addRow("GET, Content-Length 0")
            << QByteArray("GET http://a.example/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << V::Replay;
        QTest::addRow("GET with a body") << QByteArray("GET http://a.example/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                                         << V::Refuse;
        // Lower case and a space before the colon still count as a Content-Length header, so a
        // body announced but not yet sent is refused too.
        QTest::addRow("GET announcing a body not yet sent")
            << QByteArray("GET http://a.example/ HTTP/1.1\r\ncontent-length : 3\r\n\r\n") << V::Refuse;
        QTest::addRow("GET, chunked") << QByteArray(
                                             "GET http://a.example/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                      << V::Refuse;
        QTest::addRow("pipelined second GET") << get + get << V::Refuse;
        // Bytes after CONNECT's blank line mean the tunnelled payload already started, so the
        // stream is no longer a lone request.
        QTest::addRow("CONNECT and its first payload")
            << QByteArray("CONNECT a.example:443 HTTP/1.1\r\n\r\n\x16\x03\x01") << V::Refuse;
        QTest::addRow("half a request") << QByteArray("GET http://a.example/ HTTP/1.1\r\nHost: a.ex") << V::Refuse;
        QTest::addRow("POST") << QByteArray("POST http://a.example/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                              << V::Refuse;
        QTest::addRow("PUT") << QByteArray("PUT http://a.example/ HTTP/1.1\r\n\r\n") << V::Refuse;
        QTest::addRow("method in lower case") << QByteArray("get http://a.example/ HTTP/1.1\r\n\r\n") << V::Refuse;
        QTest::addRow("prefix of a method") << QByteArray("GETX http://a.example/ HTTP/1.1\r\n\r\n") << V::Refuse;
        QTest::addRow("not HTTP") << QByteArray("GET /\r\n\r\n") << V::Refuse;
        // Line breaks that are not CRLF, and a continuation line starting with a space, are
        // refused rather than read around, even though a Content-Length hides behind them.
        QTest::addRow("bare LF between headers")
            << QByteArray("GET http://a.example/ HTTP/1.1\nContent-Length: 3\r\n\r\n") << V::Refuse;
        QTest::addRow("folded header") << QByteArray(
                                              "GET http://a.example/ HTTP/1.1\r\nX: a\r\n Content-Length: 3\r\n\r\n")
                                       << V::Refuse;
        QByteArray atLimit = "GET http://a.example/ HTTP/1.1\r\nX-Pad: ";
        // The prefix is 39 bytes and the closing CRLF CRLF is 4, so the padding makes the request
        // exactly kLimit bytes long.
        atLimit += QByteArray(ReplayRule::kLimit - atLimit.size() - 4, 'p') + "\r\n\r\n";
        QTest::addRow("a request of the limit's size") << atLimit << V::Replay;
        QByteArray past = atLimit;
        // Offset 40 falls inside the padding, which starts at 39, so the request stays well-formed
        // at kLimit + 1 bytes and only its size decides.
        past.insert(40, 'p');
        QTest::addRow("a request past the limit") << past << V::Refuse;
    }

    void judge()
    {
        QFETCH(QByteArray, sent);
        QFETCH(ReplayRule::Verdict, verdict);
        QCOMPARE(ReplayRule::judge(sent), verdict);
    }
};

QM_TEST_MAIN(TestReplayRule, QCoreApplication)
#include "tst_replayrule.moc"
