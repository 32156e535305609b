#pragma once

#include <QtGlobal>

namespace qm {

// Sends Qt's own messages (QProcess, TLS, network, ...) to the application log in its line format,
// so that an uploaded log shows them. Returns the handler that was installed before.
QtMessageHandler installQtMessageLog();

} // namespace qm
