#pragma once

#include <QString>

namespace qm {

// The session bus this process and its children use. When the environment names none, libdbus
// would start a bus of its own on first use, and through it a keyring and its prompts, all of which
// outlive the app. The user's bus at $XDG_RUNTIME_DIR/bus is named instead when there is one;
// otherwise the bus is switched off for this process and its children.
class SessionBus {
public:
    enum class Choice { FromEnvironment, UserBus, Disabled };
    // Call before anything uses D-Bus (before the application object).
    static Choice settle();
    // One line for the log; empty when the environment named the bus.
    static QString describe(Choice choice);
};

} // namespace qm
