#pragma once

#include <QObject>
#include <QTimer>

namespace qm {

class ReachabilityProbe;

// Asks the probe once a second and reports only changes of the answer. The answer starts as
// available, so the first change it can report is a loss.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the probe.
    explicit NetworkWatch(ReachabilityProbe* probe, QObject* parent = nullptr);

    void start(int intervalMs = 1000);
    bool isNetworkAvailable() const { return m_isNetworkAvailable; }
    bool isProbing() const { return m_probing; }
    // One poll; skipped while the previous probe has not answered yet.
    void checkNetwork();

Q_SIGNALS:
    void networkStatusChanged(bool available);

private:
    void answered(bool available);

    ReachabilityProbe* m_probe;
    QTimer m_timer;
    bool m_isNetworkAvailable = true;
    bool m_probing = false;
};

} // namespace qm
