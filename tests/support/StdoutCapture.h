#pragma once

#include <QByteArray>
#include <QTemporaryFile>

namespace qm::test {

// Collects what this process writes to standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace qm::test
