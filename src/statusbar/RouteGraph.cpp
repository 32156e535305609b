/*
 * Draws a throughput history as a small widget. setHistory copies the rates, takes their highest
 * value either way and refreshes the accessible description. It then asks for a repaint.
 * paintEvent draws the quarter grid, received as a filled area and sent as a line, then the frame
 * and the scale label. Heights are measured against scaleTop, which rounds the peak up to a step
 * of 1, 2 or 5 times a power of ten.
 */
#include "statusbar/RouteGraph.h"

#include "ui/UiTexts.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// Below this the graph would magnify a trickle of keep-alives into a mountain.
constexpr double kSmallestScale = 10'000;

double niceCeiling(double value)
{
    // Needs a positive value, which scaleTop ensures; for 3,400 the power is 1,000 and the loop
    // returns 5,000.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (value <= step * power) {
            return step * power;
        }
    }
    // Falls back to the next power of ten when no listed step reached the value.
    return 10.0 * power;
}
} // namespace

RouteGraph::RouteGraph(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(UiTexts::routeGraphName());
    setAccessibleDescription(UiTexts::routeGraphDescription(0, 0, 0));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RouteGraph::sizeHint() const
{
    // Two pixels per second of history: 240 by 64.
    return {RouteFigures::kHistorySize * 2, 64};
}

void RouteGraph::setHistory(const std::deque<RouteFigures::Rate>& history)
{
    m_history = history;
    m_peak = 0;
    for (const RouteFigures::Rate& rate : m_history) {
        m_peak = std::max({m_peak, rate.received, rate.sent});
    }
    // An empty history describes zero rates both ways.
    const RouteFigures::Rate latest = m_history.empty() ? RouteFigures::Rate{} : m_history.back();
    setAccessibleDescription(UiTexts::routeGraphDescription(latest.received, latest.sent, m_peak));
    update();
}

double RouteGraph::scaleTop() const
{
    // A peak of 12,000 gives 20,000, and a peak of 300 is lifted to 10,000 first.
    return niceCeiling(std::max(m_peak, kSmallestScale));
}

void RouteGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the one-pixel frame lines fall on pixel centres.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(area, palette().base());

    // Quarter lines, so that a height reads as a share of the scale written in the corner.
    QColor grid = palette().text().color();
    grid.setAlphaF(0.12);
    painter.setPen(QPen(grid, 1));
    for (int i = 1; i < 4; ++i) {
        const double y = area.top() + area.height() * i / 4.0;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }

    const double top = scaleTop();
    // With 120 samples the steps span 119 gaps, so a full history reaches from the left edge to
    // the right.
    const double step = area.width() / double(RouteFigures::kHistorySize - 1);
    // The newest sample sits at the right edge; older ones go left, one step a second.
    const auto x = [&](size_t index) { return area.right() - double(m_history.size() - 1 - index) * step; };
    // Clamped at the scale top and using height minus 2 keeps the line just inside the frame.
    const auto y = [&](double rate) { return area.bottom() - std::min(rate / top, 1.0) * (area.height() - 2); };

    // A path needs at least two points; fewer draws only the grid, the frame and the label.
    if (m_history.size() >= 2) {
        QPainterPath received;
        // The received path starts and ends on the bottom edge so that closing it encloses an area
        // to fill.
        received.moveTo(x(0), area.bottom());
        for (size_t i = 0; i < m_history.size(); ++i) {
            received.lineTo(x(i), y(m_history[i].received));
        }
        received.lineTo(x(m_history.size() - 1), area.bottom());
        received.closeSubpath();
        QColor fill = palette().highlight().color();
        painter.setPen(QPen(fill, 1.5));
        // The pen has already taken the opaque colour; only the brush gets the transparency.
        fill.setAlphaF(0.35);
        painter.setBrush(fill);
        painter.drawPath(received);

        QPainterPath sent;
        sent.moveTo(x(0), y(m_history[0].sent));
        for (size_t i = 1; i < m_history.size(); ++i) {
            sent.lineTo(x(i), y(m_history[i].sent));
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xd0, 0x70, 0x10), 1.5));
        painter.drawPath(sent);
    }

    QColor frame = palette().text().color();
    frame.setAlphaF(0.3);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    painter.setFont(small);
    painter.setPen(palette().text().color());
    // The label gives the value of the top line, so each quarter line is a quarter of it.
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, UiTexts::byteRate(top));
}

} // namespace qm
