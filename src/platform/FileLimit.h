#pragma once

namespace qm {

// The process's limit on open files. Each running child takes a few descriptors, and the usual
// soft limit of 1024 is far below what the system allows us.
class FileLimit {
public:
    // Raises the soft limit to the hard one (or as far as the system accepts) and returns the
    // soft limit now in force, or -1 when it can not be read.
    static long raiseToHard();
    static long current();
};

} // namespace qm
