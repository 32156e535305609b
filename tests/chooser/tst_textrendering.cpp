/*
 * Checks that formatDouble and the speed report body write numbers with a point and in one fixed
 * shape while the C library runs under a decimal-comma locale. initTestCase compiles that locale
 * and switches the process to it before any row runs. cleanupTestCase returns the process to the C
 * locale.
 */
#include "chooser/SpeedReport.h"
#include "model/TextRendering.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace qm;

// Numbers that programs read (the speed report, the log) are written the same under every locale.
class TestTextRendering : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void doubles_data();
    void doubles();
    void speedReportUnderDecimalComma();

private:
    // Holds the compiled locale; LOCPATH points into it for the whole run.
    QTemporaryDir m_locales;
};

void TestTextRendering::initTestCase()
{
    // A decimal-comma locale of our own, so the test does not depend on what the machine has generated.
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     m_locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    QVERIFY2(localedef.waitForFinished(60000), "localedef did not finish");
    // setlocale looks the locale up under LOCPATH, so the copy built in the temporary directory is
    // found; setlocale returns null when it is not, and localedef's error text then explains why.
    qputenv("LOCPATH", m_locales.path().toLocal8Bit());
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.UTF-8"),
             qPrintable(QStringLiteral("no de_DE.UTF-8 locale (is the locales package installed?) ") +
                        QString::fromLocal8Bit(localedef.readAllStandardError())));
    // Proves the switch took hold, so the later rows really run under a decimal comma.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    QCOMPARE(QByteArray(probe), QByteArray("0,5")); // the C library now writes a decimal comma
}

void TestTextRendering::cleanupTestCase()
{
    std::setlocale(LC_ALL, "C");
}

void TestTextRendering::doubles_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addRow("zero") << 0.0 << QStringLiteral("0.0");
    QTest::addRow("whole") << 512.0 << QStringLiteral("512.0");
    QTest::addRow("fraction") << 512.5 << QStringLiteral("512.5");
    QTest::addRow("negative") << -2.25 << QStringLiteral("-2.25");
    // At most 15 significant digits are written: 1/3 gives fifteen 3s, and 123456789012345678
    // rounds to 1.23456789012346e+17.
    QTest::addRow("fifteen digits") << 1.0 / 3.0 << QStringLiteral("0.333333333333333");
    // A whole number gets .0 only in plain form; exponent forms such as 1e+16 and 1e-05 stay
    // without it.
    QTest::addRow("large: exponent, no .0") << 1e16 << QStringLiteral("1e+16");
    QTest::addRow("rounded to exponent") << 123456789012345678.0 << QStringLiteral("1.23456789012346e+17");
    QTest::addRow("small") << 1e-5 << QStringLiteral("1e-05");
    QTest::addRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("inf");
    QTest::addRow("not a number") << std::nan("") << QStringLiteral("nan");
}

void TestTextRendering::doubles()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatDouble(value), text);
}

void TestTextRendering::speedReportUnderDecimalComma()
{
    auto server = std::make_shared<SshServer>(QStringLiteral("h"), QStringLiteral("22"));
    server->setSpeed(512.5);
    // 512.5 must not become 512,5 under the comma locale.
    QCOMPARE(SpeedReport::body(QStringLiteral("u"), {server}),
             QByteArray("qmid=u&servers[0][ip]=h&servers[0][port]=22&servers[0][speed]=512.5"));
}

QM_TEST_MAIN(TestTextRendering, QCoreApplication)
#include "tst_textrendering.moc"
