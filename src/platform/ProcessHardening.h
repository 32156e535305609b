#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The app holds the password and the auth code in memory: no core file, and no other process of
// the same user may read its memory (ptrace, /proc/<pid>/mem) unless it is privileged. The tools
// we start are dumpable again after their exec, so reading their sockets under /proc still works.
class ProcessHardening {
public:
    // Empty on success, else what could not be done (for the log).
    static QString apply();
};

} // namespace qm
