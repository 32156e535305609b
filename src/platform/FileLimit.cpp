/*
 * Reads and raises the soft limit on open files; both functions return -1 when getrlimit fails,
 * and an unlimited soft limit is reported as 1048576.
 */
#include "platform/FileLimit.h"

#include <initializer_list>
#include <sys/resource.h>

namespace qm {

long FileLimit::current()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_cur);
}

long FileLimit::raiseToHard()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            // An unlimited hard limit is above what the kernel takes (fs.nr_open): settle for less.
            for (rlim_t fallback : {rlim_t(1) << 20, rlim_t(65536)}) {
                raised.rlim_cur = fallback;
                if (fallback > limit.rlim_cur && fallback <= limit.rlim_max &&
                    ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                    break;
                }
            }
        }
    }
    return current();
}

} // namespace qm
