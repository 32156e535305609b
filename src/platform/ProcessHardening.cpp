/*
 * Sets the core file limit to zero and marks the process not dumpable. If either call fails, its
 * errno text is collected, and the texts are joined by semicolons.
 */
#include "platform/ProcessHardening.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace qm {

QString ProcessHardening::apply()
{
    QStringList problems;
    const struct rlimit noCore {
        0, 0
    };
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) {
        problems << QStringLiteral("RLIMIT_CORE: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        problems << QStringLiteral("PR_SET_DUMPABLE: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    return problems.join(QStringLiteral("; "));
}

} // namespace qm
