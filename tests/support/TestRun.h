#pragma once

#include <QObject>

namespace qm::test {

// ctest's SKIP_RETURN_CODE for every test here.
inline constexpr int kSkipExitCode = 77;

// Runs the test object like QTest::qExec, and decides the exit code from what ran: a failure is 1
// (never a count that could read as the skip code); a skip with no row run is kSkipExitCode; a
// skip beside rows that ran still passes. Under QM_NO_SKIPS any skip at all is a failure.
int runTests(QObject* testObject, int argc, char** argv);

} // namespace qm::test
