/*
 * Draws the speed test. setServers() builds one row per distinct relay, made of its name, a
 * 0..1000 bar and a speed label, keyed by the server's raw pointer. The slots setCopyProgress(),
 * setResult() and setElapsed() then update a row or the overall bar as the test reports. The
 * overall bar maps elapsed seconds onto the same 0..1000 scale in two linear pieces. A server
 * outside the current row set is ignored by the slots, and the getters answer it with -1, null or
 * an empty text, so setServers() must run before results arrive.
 */
#include "app/MeasurementView.h"

#include "ui/UiTexts.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// Every bar, per row and overall, runs 0..1000, so a fraction keeps a tenth of a percent.
constexpr int kPermille = 1000;
// The first 11 s take this much of the overall bar: a normal run reads nearly full when it ends, and
// the rest stands for the wait that only slow copies cause.
constexpr int kExpectedShare = 850;
// Height of one relay row in pixels; the scroll area's fixed height is derived from it.
constexpr int kRowHeight = 26;

// A row's bar: the same 0..1000 scale, no text, 10 px high, starting empty.
QProgressBar* smallBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, kPermille);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(10);
    return bar;
}
} // namespace

MeasurementView::MeasurementView(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
    , m_overall(new QProgressBar(this))
    , m_overallText(new QLabel(this))
{
    m_rowsLayout->setContentsMargins(4, 4, 4, 4);
    m_rowsLayout->setSpacing(2);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for VisibleRows rows plus margins: 4 × 26 + 12 = 116 px; further rows scroll.
    m_scroll->setFixedHeight(VisibleRows * kRowHeight + 12);
    // The view's one stop in the tab order: the keys scroll the rows.
    m_scroll->setAccessibleName(UiTexts::measurementRowsName());
    m_scroll->verticalScrollBar()->setAccessibleName(UiTexts::measurementRowsName());
    setFocusProxy(m_scroll);

    m_overall->setRange(0, kPermille);
    m_overall->setTextVisible(false);
    m_overall->setFixedHeight(12);
    m_overall->setAccessibleName(UiTexts::measurementName());
    m_overallText->setText(UiTexts::measurementDescription(ExpectedSeconds, MaxSeconds));
    m_overallText->setWordWrap(true);
    m_overallText->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_overallText);
    layout->addWidget(m_overall);
    layout->addWidget(m_scroll);
    // The fixed vertical policy keeps the view's height the same however many relays there are.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MeasurementView::setServers(const SshServerList& servers)
{
    // Each row's line widget is the bar's parent; deleting it takes the name label, bar and speed
    // label with it.
    for (const Row& row : std::as_const(m_rowOf)) {
        delete row.bar->parentWidget();
    }
    m_rowOf.clear();
    int index = 0;
    for (const SshServerPtr& server : servers) {
        // Null entries and a server listed twice are skipped, so one pointer never has two rows.
        if (!server || m_rowOf.contains(server.get())) {
            continue;
        }
        auto* line = new QWidget(m_rows);
        line->setFixedHeight(kRowHeight);
        auto* grid = new QGridLayout(line);
        grid->setContentsMargins(0, 0, 0, 0);
        const QString name = server->name().value_or(server->host());
        // Names come from the directory: shown as they are, never as markup.
        auto* label = new QLabel(line);
        label->setTextFormat(Qt::PlainText);
        label->setText(name);
        label->setMinimumWidth(110);
        Row row{smallBar(line), new QLabel(line)};
        row.bar->setAccessibleName(UiTexts::relayMeasurement(name));
        row.speed->setMinimumWidth(90);
        row.speed->setTextFormat(Qt::PlainText);
        row.speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, 0, 0);
        grid->addWidget(row.bar, 0, 1);
        grid->addWidget(row.speed, 0, 2);
        grid->setColumnStretch(1, 1);
        // Inserted by position, so the rows keep the list's order and stay above the trailing
        // stretch added in the constructor.
        m_rowsLayout->insertWidget(index++, line);
        m_rowOf.insert(server.get(), row);
    }
    // A new set of relays starts the overall wait from zero.
    setElapsed(0);
}

void MeasurementView::setCopyProgress(SshServer* server, double fraction)
{
    const auto it = m_rowOf.constFind(server);
    // Unknown servers and NaN or infinite fractions change nothing.
    if (it == m_rowOf.constEnd() || !std::isfinite(fraction)) {
        return;
    }
    // A bar never runs backwards, and a finished copy keeps its full bar.
    const int value = int(std::lround(std::clamp(fraction, 0.0, 1.0) * kPermille));
    // E.g. 0.4237 gives 424; a later 0.3 (300) leaves the bar at 424.
    it->bar->setValue(std::max(it->bar->value(), value));
}

void MeasurementView::setResult(SshServer* server, bool ok, double speedKBps)
{
    const auto it = m_rowOf.constFind(server);
    if (it == m_rowOf.constEnd()) {
        return;
    }
    if (ok) {
        it->bar->setValue(kPermille);
        it->speed->setText(QString::asprintf("%.1f KB/s", speedKBps));
        it->bar->setAccessibleDescription(it->speed->text());
    } else {
        it->speed->setText(UiTexts::measurementFailed());
        it->bar->setEnabled(false);
        it->bar->setAccessibleDescription(UiTexts::measurementFailed());
    }
}

void MeasurementView::setElapsed(int secondsElapsed)
{
    const int s = std::clamp(secondsElapsed, 0, MaxSeconds);
    // Two linear pieces: 0..11 s fill 0..850 and 11..60 s fill the last 150. E.g. 5 s gives 5 ×
    // 850 / 11 = 386, 35 s gives 850 + 24 × 150 / 49 = 923, and 60 s gives 1000.
    const int value = s <= ExpectedSeconds ? s * kExpectedShare / ExpectedSeconds
                                           : kExpectedShare + (s - ExpectedSeconds) * (kPermille - kExpectedShare) /
                                                                  (MaxSeconds - ExpectedSeconds);
    m_overall->setValue(value);
    m_overall->setAccessibleDescription(UiTexts::secondsElapsed(s));
}

QString MeasurementView::speedText(const SshServer* server) const
{
    const auto it = m_rowOf.constFind(server);
    return it == m_rowOf.constEnd() ? QString() : it->speed->text();
}

int MeasurementView::barPermille(const SshServer* server) const
{
    const auto it = m_rowOf.constFind(server);
    return it == m_rowOf.constEnd() ? -1 : it->bar->value();
}

int MeasurementView::overallPermille() const
{
    return m_overall->value();
}

QProgressBar* MeasurementView::bar(const SshServer* server) const
{
    const auto it = m_rowOf.constFind(server);
    return it == m_rowOf.constEnd() ? nullptr : it->bar;
}

} // namespace qm
