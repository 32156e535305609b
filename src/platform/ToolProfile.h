#pragma once

#include "platform/ToolPaths.h"

#include <QString>
#include <QStringList>

namespace qm {

class ChildProcess;

// How radu (plink) and zazi (pscp) run: in a PuTTY settings directory of the app's own, so that the
// user's ~/.putty (its "Default Settings" with agent or X11 forwarding, a proxy or remote hosts on
// forwarded ports, and its host-key cache) is neither read nor written; with Pageant and agent and
// X11 forwarding off; and, for a relay the deployment pinned, with -hostkey, so that a relay showing
// another key is left before it sees the password.
class ToolProfile {
public:
    // Creates `dir` (mode 0700) or narrows it to 0700; empty on success, else why not.
    static QString prepareDirectory(const QString& dir);
    // Points the child at `dir` (PUTTYDIR).
    static void apply(ChildProcess& child, const QString& dir);
    static QStringList tunnelOptions()
    {
        return {QStringLiteral("-noagent"), QStringLiteral("-a"), QStringLiteral("-x")};
    }
    static QStringList copyOptions() { return {QStringLiteral("-noagent")}; }
    // The pinned fingerprint of `host`, or empty when the relay is not pinned.
    static QString pinFor(const ToolPaths& tools, const QString& host);
    // Once the deployment pins any relay, a relay without a pin is not one of its own: it is never
    // measured, offered or sent the password.
    static bool leftOutByPins(const ToolPaths& tools, const QString& host)
    {
        return !tools.hostKeys.isEmpty() && pinFor(tools, host).isEmpty();
    }
    // What the profile `dir` caches for host:port (the keys the tools accepted there, one line per
    // key type, sorted), or empty when it caches none.
    static QString cachedHostKeys(const QString& dir, const QString& host, const QString& port);
};

} // namespace qm
