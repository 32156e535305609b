#include "statusbar/StatusWindow.h"

#include "ui/AlertPresenter.h"
#include "ui/FixedDialogPlacement.h"
#include "ui/UiTexts.h"

#include <QCloseEvent>
#include <QGuiApplication>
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
    // It shows the relay's name from the directory: never as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_menuButton->setText(UiTexts::menuButton());
    m_menuButton->setMenu(menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The window's one control: Space opens the menu as soon as the window has the focus.
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_menuButton);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_icon);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_menuButton);
    // Room for the longest first line the menu has ("接続中: " and a server name).
    m_text->setText(UiTexts::widestStatusLine());
    FixedDialogPlacement::fix(this, QSize(280, 0));
    m_text->clear();
    FixedDialogPlacement::centre(this);

    m_ownPresenter = std::make_unique<MessageBoxAlertPresenter>(this);
    m_presenter = m_ownPresenter.get();
    m_taskbarProbe = [] {
        const QString platform = QGuiApplication::platformName();
        return (platform == QLatin1String("xcb") || platform == QLatin1String("wayland")) &&
               !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP");
    };
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::setState(const QIcon& icon, const QString& text)
{
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(32, 32), devicePixelRatioF()));
    m_text->setText(text);
    // A name longer than the window is cut; the whole line stays at hand.
    m_text->setToolTip(text);
    setWindowIcon(icon);
}

QString StatusWindow::stateText() const
{
    return m_text->text();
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
