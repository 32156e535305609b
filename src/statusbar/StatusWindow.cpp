#include "statusbar/StatusWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace qm {

StatusWindow::StatusWindow(QMenu* menu, QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_menuButton(new QToolButton(this))
{
    setWindowTitle(QStringLiteral("Quillmere"));
    m_icon->setFixedSize(32, 32);
    m_menuButton->setText(QStringLiteral("メニュー"));
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_icon);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_menuButton);
    setMinimumWidth(280);
}

void StatusWindow::setState(const QIcon& icon, const QString& text)
{
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
    m_text->setText(text);
    setWindowIcon(icon);
}

QString StatusWindow::stateText() const
{
    return m_text->text();
}

void StatusWindow::closeEvent(QCloseEvent* event)
{
    // Without a tray this window is the only way back to the menu, so the user's close only
    // minimises it. Closes from the application itself (quit() closes every window) go through.
    if (event->spontaneous()) {
        event->ignore();
        showMinimized();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace qm
