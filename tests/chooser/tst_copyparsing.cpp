/*
 * Checks the two parsers of copy-tool output without running the tool. CopySpeedParser takes the
 * text after the last carriage return and reads a rate from it. CopyOutput collects raw reads,
 * decides when to answer the host-key question, bounds what it keeps and tracks the latest
 * percentage. Each data function feeds rows to its matching slot, and each slot builds fresh
 * objects, so no state carries over between rows.
 */
#include "chooser/CopyOutput.h"
#include "chooser/CopySpeedParser.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QTest>

#include <cmath>

using namespace qm;

class TestCopyParsing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void speed_data();
    void speed();
    void hostKeyPrompt_data();
    void hostKeyPrompt();
    void endlessOutputKeepsTheLastPiece();
    void progressPercent_data();
    void progressPercent();
};

void TestCopyParsing::speed_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<double>("speed");

    const QString done = QStringLiteral("file | 8192 kB | 4096.0 kB/s | ETA: 00:00:00 | 100%");
    // The sixth whitespace token of the done line (4096.0) is the rate, and a line feed after it
    // still leaves that line as the last piece.
    QTest::addRow("pscp through a pipe") << QStringLiteral("\r") + done + QStringLiteral("\n") << 4096.0;
    // Only the text after the last CR is read, so the 12% piece's 1024.0 never counts.
    QTest::addRow("progress pieces before the last")
        << QStringLiteral("\rfile | 1024 kB | 1024.0 kB/s | ETA: 00:00:07 |  12%\r") + done << 4096.0;
    QTest::addRow("tokens a to f") << QStringLiteral("a b c d e 512.0 f 100%") << 512.0;
    QTest::addRow("runs of spaces are one separator") << QStringLiteral("  a   b c d  e   512.5 f 100%") << 512.5;
    QTest::addRow("empty output") << QString() << 0.0;
    // A CR at the very end leaves an empty last piece, so no rate is found even though a finished
    // line came just before.
    QTest::addRow("empty last piece (trailing CR)") << QStringLiteral("\r") + done + QStringLiteral("\r") << 0.0;
    QTest::addRow("line end alone after CR") << QStringLiteral("\r") + done + QStringLiteral("\r\n") << 0.0;
    // A rate is read only from a piece that ends at 100%; a running piece gives 0.
    QTest::addRow("no full percentage") << QStringLiteral("\rfile | 1024 kB | 1024.0 kB/s | ETA: 00:00:07 |  12%")
                                        << 0.0;
    // The number is read from the token's start up to the first character that cannot continue it,
    // so "1,024.5" gives 1.
    QTest::addRow("conversion stops at the comma") << QStringLiteral("a b c d e 1,024.5 f 100%") << 1.0;
    QTest::addRow("no leading number") << QStringLiteral("a b c d e kB/s f 100%") << 0.0;
    QTest::addRow("fewer than six tokens") << QStringLiteral("a b c 100%") << 0.0;
    // By the same rule, "+5e2" is read with its sign and exponent and the trailing x is dropped,
    // giving 500.
    QTest::addRow("exponent and sign") << QStringLiteral("a b c d e +5e2x f 100%") << 500.0;
    QTest::addRow("leading point") << QStringLiteral("a b c d e .5 f 100%") << 0.5;
    // Infinity and overflow both give 0, so every rate that comes out is finite.
    QTest::addRow("not a number word") << QStringLiteral("a b c d e inf f 100%") << 0.0;
    QTest::addRow("out of range") << QStringLiteral("a b c d e 1e999 f 100%") << 0.0;
    // Negative rates, -0 included, come out as 0, and the check at the end of speed() makes sure
    // that zero is not negative.
    QTest::addRow("negative rate counts as none") << QStringLiteral("a b c d e -512.0 f 100%") << 0.0;
    QTest::addRow("negative zero") << QStringLiteral("a b c d e -0 f 100%") << 0.0;
    // A login failure has no progress piece ending at 100%, so it counts as 0.
    QTest::addRow("wrong password") << QStringLiteral(
                                           "Access denied\nFATAL ERROR: Configured password was not accepted\n")
                                    << 0.0;
}

void TestCopyParsing::speed()
{
    QFETCH(QString, output);
    QFETCH(double, speed);
    // The last piece is cut first, so each row tests both steps together.
    const double parsed = CopySpeedParser::speedOf(CopySpeedParser::lastPiece(output));
    QCOMPARE(parsed, speed);
    QVERIFY(!std::signbit(parsed)); // rendered as "-0.0" otherwise
}

void TestCopyParsing::hostKeyPrompt_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("answeredAtChunk"); // -1: never
    QTest::addColumn<bool>("keyChanged");
    QTest::addColumn<bool>("pinned");

    // The question the copy tool prints on a first connection; the rows below cut it up or repeat
    // it to see on which chunk the answer falls.
    const QByteArray prompt = "The host key is not cached for this server:\n  127.0.0.2 (port 2022)\n"
                              "Store key in cache? (y/n, Return cancels connection, i for more info) ";
    QTest::addRow("whole prompt") << QByteArrayList{prompt} << 0 << false << false;
    QTest::addRow("split inside the words")
        << QByteArrayList{prompt.left(prompt.indexOf("Store") + 3), prompt.mid(prompt.indexOf("Store") + 3)} << 1
        << false << false;
    // The match runs across six reads and completes on the sixth (index 5); the progress piece
    // after it brings no second answer.
    QTest::addRow("split byte by byte")
        << QByteArrayList{"Sto", "r", "e", " ", "k", "ey in cache? ", "\r file | 1 kB | 1.0 kB/s | 100%"} << 5 << false
        << false;
    // The answer is given once: the same prompt in a later chunk makes append() return false.
    QTest::addRow("asked again later is not answered again")
        << QByteArrayList{prompt, "\r progress", prompt} << 0 << false << false;
    // Once a changed-key warning or update question is seen, the key is flagged as changed, and
    // even a later Store prompt is left unanswered.
    QTest::addRow("changed key") << QByteArrayList{"WARNING - POTENTIAL SECURITY BREACH!\n",
                                                   "Update cached key? (y/n, Return cancels ", "Store key"}
                                 << -1 << true << false;
    QTest::addRow("changed key, prompt split")
        << QByteArrayList{"Update cac", "hed key? (y/n) "} << -1 << true << false;
    QTest::addRow("warning alone") << QByteArrayList{"WARNING - POTENTIAL SECU", "RITY BREACH!\n"} << -1 << true
                                   << false;
    QTest::addRow("no prompt") << QByteArrayList{"\rfile | 8192 kB | 4096.0 kB/s | ETA: 00:00:00 | 100%\n"} << -1
                               << false << false;
    // What the relay sends once the question is past is the relay's text: nothing is typed into it.
    QTest::addRow("prompt text after the copy began")
        << QByteArrayList{"\rfile | 32 kB | 32.0 kB/s | ETA: 00:04:15 |   0%", prompt} << -1 << false << false;
    QTest::addRow("prompt text after the user name")
        << QByteArrayList{"Using username \"u\".\n", prompt} << -1 << false << false;
    // A prompt is answered only if it comes before any banner, user name or progress; within one
    // read, the order of the texts decides, and the next row shows the reverse order.
    QTest::addRow("prompt text in the banner, same read")
        << QByteArrayList{"Pre-authentication banner message from server:\n| " + prompt} << -1 << false << false;
    QTest::addRow("real prompt, then the user name in the same read")
        << QByteArrayList{prompt + "Using username \"u\".\n"} << 0 << false << false;
    // After expectNoQuestion(), append() never answers, even the plain prompt.
    QTest::addRow("pinned relay: nothing is ever answered") << QByteArrayList{prompt} << -1 << false << true;
}

void TestCopyParsing::hostKeyPrompt()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, answeredAtChunk);
    QFETCH(bool, keyChanged);
    QFETCH(bool, pinned);
    CopyOutput output;
    if (pinned) {
        output.expectNoQuestion();
    }
    QByteArray all;
    for (int i = 0; i < chunks.size(); ++i) {
        // append() returns true only on the chunk that triggers the answer, so each row checks
        // both where it answers and that it answers only once.
        QCOMPARE(output.append(chunks.at(i)), i == answeredAtChunk);
        all += chunks.at(i);
    }
    QCOMPARE(output.text(), QString::fromUtf8(all)); // every chunk is kept, not only the first
    QCOMPARE(output.hostKeyChanged(), keyChanged);
}

void TestCopyParsing::endlessOutputKeepsTheLastPiece()
{
    CopyOutput output;
    const QByteArray progress = "\rfile | 1024 kB | 1024.0 kB/s | ETA: 00:00:07 |  12%";
    // Many progress pieces pile up; the kept text must stay bounded and still end with the
    // finishing piece.
    for (int i = 0; i < 30000; ++i) {
        output.append(progress);
    }
    output.append("\rfile | 8192 kB | 4096.0 kB/s | ETA: 00:00:00 | 100%\n");
    QVERIFY(output.text().size() <= CopyOutput::MaxBytes);
    // Dropping whole earlier pieces is not truncation; only a single piece longer than MaxBytes
    // is, as the case without breaks below shows.
    QVERIFY(!output.isTruncated());
    QCOMPARE(CopySpeedParser::speedOf(CopySpeedParser::lastPiece(output.text())), 4096.0);

    CopyOutput noBreaks;
    // A single piece of MaxBytes + 1 bytes with no CR cannot be kept whole.
    noBreaks.append(QByteArray(CopyOutput::MaxBytes + 1, 'x') + " a b c d 9.0 100%");
    QVERIFY(noBreaks.isTruncated());
}

void TestCopyParsing::progressPercent_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("percent");
    QTest::addRow("none yet") << QByteArrayList{"Store key in cache? "} << -1;
    QTest::addRow("progress piece") << QByteArrayList{"\rfile | 1024 kB | 1024.0 kB/s | ETA: 00:00:07 |  12%"} << 12;
    QTest::addRow("last of several") << QByteArrayList{"\rf | 1 kB | 1.0 kB/s |   5%\rf | 2 kB | 1.0 kB/s |  40%"}
                                     << 40;
    // A percentage cut between reads is read from the joined text: "10" followed by "0%" gives
    // 100, not 10.
    QTest::addRow("split between reads") << QByteArrayList{"\rf | 8192 kB | 4096.0 kB/s | 10", "0%\n"} << 100;
    // A chunk with no percentage leaves the last one found in place.
    QTest::addRow("kept when a later chunk has none") << QByteArrayList{"\rf |  77%", "\nAccess denied\n"} << 77;
    // Four digits before % and a bare % are not percentages, so the value stays -1.
    QTest::addRow("not a percentage") << QByteArrayList{"1234% %"} << -1;
}

void TestCopyParsing::progressPercent()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, percent);
    CopyOutput output;
    for (const QByteArray& chunk : chunks) {
        output.append(chunk);
    }
    QCOMPARE(output.percent(), percent);
}

QM_TEST_MAIN(TestCopyParsing, QCoreApplication)
#include "tst_copyparsing.moc"
