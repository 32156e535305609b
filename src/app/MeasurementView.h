#pragma once

#include "model/SshServer.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace qm {

// The speed test as a picture: one row per relay with a small bar that fills as its copy progresses
// and its speed once done, a failed relay marked as failed, and the overall wait on a scale that
// follows the wait rule (done after about 11 s, at most 60 s). Keeps its size; rows scroll.
class MeasurementView : public QWidget {
    Q_OBJECT
public:
    static constexpr int ExpectedSeconds = 11;
    static constexpr int MaxSeconds = 60;
    static constexpr int VisibleRows = 4;

    explicit MeasurementView(QWidget* parent = nullptr);

    void setServers(const SshServerList& servers);

    // Texts as shown, for tests and screen readers.
    QString speedText(const SshServer* server) const;
    int barPermille(const SshServer* server) const;
    int overallPermille() const;
    QProgressBar* bar(const SshServer* server) const;
    QProgressBar* overallBar() const { return m_overall; }

public Q_SLOTS:
    // fraction 0..1 of the copy done so far.
    void setCopyProgress(qm::SshServer* server, double fraction);
    // A finished copy: its speed in KB/s, or failed.
    void setResult(qm::SshServer* server, bool ok, double speedKBps);
    void setElapsed(int secondsElapsed);

private:
    struct Row {
        QProgressBar* bar = nullptr;
        QLabel* speed = nullptr;
    };

    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QProgressBar* m_overall = nullptr;
    QLabel* m_overallText = nullptr;
    QHash<const SshServer*, Row> m_rowOf;
};

} // namespace qm
