#include "statusbar/StatusWindow.h"

#include "session/RouteFigures.h"
#include "statusbar/PlainTip.h"
#include "statusbar/RouteGraph.h"
#include "ui/AlertPresenter.h"
#include "ui/FixedDialogPlacement.h"
#include "ui/UiTexts.h"
#include "ui/WindowRole.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

StatusWindow::StatusWindow(QMenu* menu, RouteFigures* figures, QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_menuButton(new QToolButton(this))
    , m_figures(figures)
{
    setWindowTitle(QStringLiteral("Quillmere"));
    WindowRole::set(this, QAccessible::Window);
    m_icon->setFixedSize(32, 32);
    // It shows the relay's name from the directory: never as markup.
    m_text->setTextFormat(Qt::PlainText);
    // The line's text is its accessible name: each change of it is announced.
    m_text->setAccessibleDescription(UiTexts::statusLineDescription());
    m_menuButton->setText(UiTexts::menuButton());
    m_menuButton->setAccessibleDescription(UiTexts::menuButtonDescription());
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The window's one control: Space opens the menu as soon as the window has the focus.
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_menuButton);

    auto* layout = new QVBoxLayout(this);
    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(m_icon);
    stateRow->addWidget(m_text, 1);
    stateRow->addWidget(m_menuButton);
    layout->addLayout(stateRow);
    const QStringList widestFigures = UiTexts::widestRouteFigures();
    if (m_figures) {
        for (const QString& line : widestFigures) {
            auto* label = new QLabel(line, this);
            label->setTextFormat(Qt::PlainText);
            layout->addWidget(label);
            m_figureLabels << label;
        }
        m_graph = new RouteGraph(this);
        layout->addWidget(m_graph);
        connect(m_figures, &RouteFigures::updated, this, &StatusWindow::showFigures);
    }
    // Room for the longest first line the menu has ("接続中: " and a server name).
    m_text->setText(UiTexts::widestStatusLine());
    FixedDialogPlacement::fix(this, QSize(280, 0));
    m_text->clear();
    if (m_figures) {
        showFigures();
    }
    FixedDialogPlacement::centre(this);

    m_ownPresenter = std::make_unique<MessageBoxAlertPresenter>(this);
    m_presenter = m_ownPresenter.get();
    m_taskbarProbe = [] {
        const QString platform = QGuiApplication::platformName();
        return (platform == QLatin1String("xcb") || platform == QLatin1String("wayland")) &&
               !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP");
    };
}

StatusWindow::~StatusWindow()
{
    if (m_watching && m_figures) {
        m_figures->unwatch();
    }
}

void StatusWindow::setState(const QIcon& icon, const QString& pictureName, const QString& text)
{
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(32, 32), devicePixelRatioF()));
    m_icon->setAccessibleName(pictureName);
    m_text->setText(text);
    // A name longer than the window is cut; the whole line stays at hand.
    m_text->setToolTip(PlainTip::of(text));
    setWindowIcon(icon);
}

QString StatusWindow::stateText() const
{
    return m_text->text();
}

QStringList StatusWindow::figureLines() const
{
    QStringList lines;
    for (const QLabel* label : m_figureLabels) {
        lines << label->text();
    }
    return lines;
}

void StatusWindow::showFigures()
{
    const QStringList lines = UiTexts::routeFigures(*m_figures);
    for (int i = 0; i < m_figureLabels.size() && i < lines.size(); ++i) {
        m_figureLabels[i]->setText(lines[i]);
    }
    m_graph->setHistory(m_figures->history());
}

void StatusWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateWatching();
}

void StatusWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateWatching();
}

void StatusWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        updateWatching();
    }
}

// The figures are sampled only while someone can see them: not while hidden or minimised.
void StatusWindow::updateWatching()
{
    const bool wanted = m_figures && isVisible() && !isMinimized();
    if (wanted == m_watching) {
        return;
    }
    m_watching = wanted;
    if (wanted) {
        m_figures->watch();
    } else {
        m_figures->unwatch();
    }
}

void StatusWindow::closeEvent(QCloseEvent* event)
{
    // Closes from the application itself (quit() closes every window) go through.
    if (!event->spontaneous()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_presenter->runModal(UiTexts::quitQuestion()) == AlertPresenter::FirstButton) {
        // After this event has returned: the quit path closes and deletes this very window.
        QMetaObject::invokeMethod(this, &StatusWindow::quitRequested, Qt::QueuedConnection);
        return;
    }
    // Without a taskbar a minimised window could not be found again: it stays as it is.
    if (m_taskbarProbe && m_taskbarProbe()) {
        showMinimized();
    }
}

} // namespace qm
