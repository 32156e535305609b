#pragma once

#include <QObject>

class QSocketNotifier;

namespace qm {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the GUI thread, so a Ctrl-C or a session
// logout shuts down like the quit item does.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qm
