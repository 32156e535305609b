#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace qm::test {

// Pids of the processes on either end of a tunnel tool's SSH connection to relayHost:2022:
// [0] the tool, the rest the relay's sshd processes of that session. Empty when none is found.
QList<qint64> relaySessionPids(qint64 toolPid, const QString& relayHost);

// An HTTP GET the way the browser goes: through the proxy at 127.0.0.1:port (the app's proxy port,
// or a tunnel's own forward). The body, or "error: " and the reason.
QByteArray fetchThroughTunnel(const QUrl& url, quint16 proxyPort = 3333);

} // namespace qm::test
