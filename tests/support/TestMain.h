#pragma once

#include "support/TestEnv.h"
#include "support/TestRun.h"

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
// Before QTest, so that its widget helpers (qWaitForWindowExposed(QWidget*), ...) are declared.
#include <QApplication>
#endif
#include <QTest>

// Like QTEST_MAIN, with the test's home isolated before the application object exists, and the
// exit code of qm::test::runTests (a skip with no row run is the skip code).
#define QM_TEST_MAIN(TestClass, AppClass)                                                                              \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        qm::test::TestEnv::isolate();                                                                                  \
        AppClass app(argc, argv);                                                                                      \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return qm::test::runTests(&tc, argc, argv);                                                                    \
    }
