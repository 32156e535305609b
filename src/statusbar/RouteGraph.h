#pragma once

#include "session/RouteFigures.h"

#include <QWidget>

#include <deque>

namespace qm {

// The last two minutes of throughput, newest on the right: received as a filled area, sent as a
// line, scaled to the highest second shown.
class RouteGraph : public QWidget {
    Q_OBJECT
public:
    explicit RouteGraph(QWidget* parent = nullptr);

    void setHistory(const std::deque<RouteFigures::Rate>& history);
    // The top of the scale: the highest second shown either way, rounded up to 1, 2 or 5 times a power of ten.
    double scaleTop() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::deque<RouteFigures::Rate> m_history;
    double m_peak = 0;
};

} // namespace qm
