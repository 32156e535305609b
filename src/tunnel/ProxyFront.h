#pragma once

#include "tunnel/ForwardTarget.h"
#include "tunnel/TrafficMeter.h"

#include <QObject>
#include <QString>

class QThread;

namespace qm {

class ProxyFrontWorker;

// The browser's proxy port, held by the app itself from the login on: it carries each connection of
// this user to the current tunnel's forward, keeps new ones waiting while a tunnel is being replaced,
// and turns away other users. The bytes move on a thread of the front's own; this object is the
// GUI thread's handle on it.
class ProxyFront : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultWaitMs = 20000;

    explicit ProxyFront(quint16 port, QObject* parent = nullptr);
    ~ProxyFront() override;

    // Binds 127.0.0.1:port at once; false with errorString() when it cannot.
    bool listen();
    bool isListening() const { return m_listening; }
    QString errorString() const { return m_error; }
    // The bound port (the asked one, or the one chosen for port 0).
    quint16 port() const { return m_port; }

    // New connections go to `target`. A tunnel it replaces keeps what it carries until that is done
    // or the drain time has passed (then as if it had ended); drained() tells when it may be ended.
    void setTarget(const ForwardTarget& target);
    // Every tunnel has ended: what they carried is closed (or waits again, when nothing came back yet
    // and the request may be repeated), new connections wait.
    void withdrawTarget();
    // The tunnel forwarding `port` has ended; the others carry on.
    void endTunnel(quint16 port);
    void expectTunnel();
    // No tunnel will come: waiting connections are closed, new ones too.
    void closeWaiting();
    // Asks the current tunnel for an answer now instead of trusting it.
    void checkTunnel();

    // Before listen(); tests shorten the wait or play a stranger.
    void setWaitMs(int milliseconds) { m_waitMs = milliseconds; }
    void setDrainMs(int milliseconds);
    void setOwnUid(uint uid);

    // What the front has carried this session; cheap enough to read every second.
    const TrafficMeter& traffic() const;

    // Asked of the data thread and waited for: tests and the benchmark only.
    qint64 bufferedBytes() const;
    int connectionCount() const;

Q_SIGNALS:
    // The tunnel forwarding `port` gave no answer and carried nothing for `silentMs`: it no longer
    // carries, although its tool may not have noticed.
    void tunnelSilent(quint16 port, qint64 silentMs);
    // The replaced tunnel forwarding `port` carries nothing of the browser's any more.
    void drained(quint16 port);

private:
    quint16 m_port;
    int m_waitMs = kDefaultWaitMs;
    bool m_listening = false;
    QString m_error;
    QThread* m_thread = nullptr;
    ProxyFrontWorker* m_worker = nullptr;
};

} // namespace qm
