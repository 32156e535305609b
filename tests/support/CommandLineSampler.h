#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace qm::test {

// Reads the command line of every descendant of this process, over and over while it lives, and
// keeps those that hold any of the given secrets.
class CommandLineSampler : public QObject {
    Q_OBJECT
public:
    explicit CommandLineSampler(QByteArrayList secrets, int intervalMs = 10);

    void sampleNow();
    int samples() const { return m_samples; }
    // Distinct (pid, command line) pairs seen.
    int processesSeen() const { return int(m_seen.size()); }
    QByteArrayList hits() const { return m_hits; }

private:
    QByteArrayList m_secrets;
    QTimer m_timer;
    int m_samples = 0;
    QSet<QByteArray> m_seen;
    QByteArrayList m_hits;
};

} // namespace qm::test
