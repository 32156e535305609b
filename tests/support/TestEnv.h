#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qm::test {

// Points HOME and the XDG directories at a fresh temporary directory, so a test never touches the
// real user's settings, log or keyring files. Call before QApplication exists (see QM_TEST_MAIN).
class TestEnv {
public:
    static void isolate();
    static QString home();
    static QString sourceDir() { return QStringLiteral(QM_SOURCE_DIR); }
    static QString binDir() { return QStringLiteral(QM_BIN_DIR); }
};

// The current run's log file, whole.
QString logText();

} // namespace qm::test
