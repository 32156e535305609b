#pragma once

#include <QStringList>

#include <optional>

namespace qm {

// The program's options, read before any window or display exists.
class CommandLine {
public:
    // nullopt: go on and start the program. A value: print done, exit with that code.
    static std::optional<int> handle(const QStringList& arguments);
};

} // namespace qm
