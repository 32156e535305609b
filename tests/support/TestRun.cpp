#include "support/TestRun.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>

namespace qm::test {

namespace {

// Options that choose QtTest's output themselves, or that list instead of running.
bool choosesOwnOutput(const QStringList& args)
{
    static const QStringList own{
        QStringLiteral("-o"),        QStringLiteral("-txt"),       QStringLiteral("-xml"),
        QStringLiteral("-lightxml"), QStringLiteral("-junitxml"),  QStringLiteral("-csv"),
        QStringLiteral("-teamcity"), QStringLiteral("-tap"),       QStringLiteral("-help"),
        QStringLiteral("--help"),    QStringLiteral("-functions"), QStringLiteral("-datatags")};
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (own.contains(args[i])) {
            return true;
        }
    }
    return false;
}

struct Tally {
    int ran = 0;
    int skipped = 0;
};

Tally tally(const QString& path)
{
    Tally t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return t;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("SKIP   : ")) {
            ++t.skipped;
        } else if ((line.startsWith("PASS   : ") || line.startsWith("XFAIL  : ")) &&
                   !line.contains("::initTestCase()") && !line.contains("::cleanupTestCase()")) {
            // Set-up and clean-up pass even when every row was skipped.
            ++t.ran;
        }
    }
    return t;
}

} // namespace

int runTests(QObject* testObject, int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (choosesOwnOutput(args)) {
        return QTest::qExec(testObject, args) == 0 ? 0 : 1;
    }

    // A second copy of the plain output, read back once the run is over.
    QTemporaryFile copy;
    if (!copy.open()) {
        std::fprintf(stderr, "cannot create a file for the test's output\n");
        return 1;
    }
    copy.close();
    args.insert(1, QStringLiteral("-o"));
    args.insert(2, QStringLiteral("-,txt"));
    args.insert(3, QStringLiteral("-o"));
    args.insert(4, copy.fileName() + QStringLiteral(",txt"));

    // qExec returns the number of failed rows, capped at 127: 77 of them must not read as a skip.
    if (QTest::qExec(testObject, args) != 0) {
        return 1;
    }
    const Tally t = tally(copy.fileName());
    if (t.skipped == 0) {
        return 0;
    }
    if (qEnvironmentVariableIsSet("QM_NO_SKIPS")) {
        std::printf("FAIL!  : %d skipped; QM_NO_SKIPS is set, where every test has what it needs\n", t.skipped);
        return 1;
    }
    return t.ran == 0 ? kSkipExitCode : 0;
}

} // namespace qm::test
