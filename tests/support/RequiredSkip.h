#pragma once

#include <QTest>

// A skip for what the full run sets up (root, the relay stack, Xvfb and a tray host, the installed
// package): scripts/test sets QM_NO_SKIPS, and there the missing piece is a failure, not a skip.
#define QM_SKIP_UNLESS_REQUIRED(reason)                                                                                \
    do {                                                                                                               \
        if (qEnvironmentVariableIsSet("QM_NO_SKIPS")) {                                                                \
            QFAIL(reason);                                                                                             \
        }                                                                                                              \
        QSKIP(reason);                                                                                                 \
    } while (false)
