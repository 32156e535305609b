#pragma once

#include "tunnel/ForwardTarget.h"

#include <QElapsedTimer>
#include <QObject>

class QLocalSocket;

namespace qm {

class ChildProcess;

// One downstream tool: a channel to the relay's proxy through the tunnel tool's shared connection,
// reached through a socket pair whose other end is the tool's standard input and output. Lives on the
// front's thread; destroying it ends the tool.
class Downstream : public QObject {
    Q_OBJECT
public:
    explicit Downstream(const ForwardTarget& target, QObject* parent = nullptr);
    ~Downstream() override;

    // Our end of the pair: the relay's proxy, as far as the caller is concerned. It reads the end of
    // the stream once the tool has ended.
    QLocalSocket* socket() const { return m_socket; }
    // Started, still running and not yet closed from the far side.
    bool isUsable() const;
    // Bytes written to socket() that the tool has not read yet.
    qint64 unreadByTool() const;
    qint64 ageMs() const { return m_started.elapsed(); }
    // The tool could not be run at all.
    bool failedToStart() const { return m_failedToStart; }

Q_SIGNALS:
    // The tool has ended (or never started); `said` is the start of what it wrote on its error output.
    void ended(const QByteArray& said);

private:
    void toolEnded();

    ChildProcess* m_tool = nullptr;
    QLocalSocket* m_socket = nullptr;
    // The tool's end, kept so that what it has not read can be measured; closed when it ends, which
    // is when our end reads the end of the stream.
    int m_peerFd = -1;
    QByteArray m_said;
    bool m_running = false;
    bool m_failedToStart = false;
    QElapsedTimer m_started;
};

} // namespace qm
