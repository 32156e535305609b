/*
 * Points file descriptor 1 at a temporary file and keeps a duplicate of the old descriptor, which
 * the destructor puts back.
 */
#include "support/StdoutCapture.h"

#include <cstdio>
#include <unistd.h>

namespace qm::test {

StdoutCapture::StdoutCapture()
{
    // Flushes so that output already buffered goes to the real stdout, not into the file.
    std::fflush(stdout);
    if (m_file.open()) {
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(int(m_file.handle()), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    // Reopens the file by name, so reading does not depend on m_file's position.
    QFile f(m_file.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qm::test
