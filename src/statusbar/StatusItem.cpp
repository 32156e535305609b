/*
 * Drives the one status surface: the constructor builds a menu it owns, show() then hands that
 * menu either to a tray icon or to a StatusWindow, and setState pushes each change of picture and
 * first-line text to whichever exists. The first menu action doubles as the state text read back
 * by toolTip() and the window, so every state setter writes the action's text before calling
 * setState. RouteFigures, when given before show(), feed the tooltip and are watched while the
 * menu is open. setServerMenu rebuilds the server submenu and turns each item's stored server into
 * a serverChosen signal.
 */
#include "statusbar/StatusItem.h"

#include "session/RouteFigures.h"
#include "statusbar/PlainTip.h"
#include "statusbar/ServerMenu.h"
#include "statusbar/StatusWindow.h"
#include "statusbar/TickedMenuStyle.h"
#include "ui/UiTexts.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTime>

namespace qm {

namespace {
// The constructor and setConnected both use this, so the first line reads the same either way.
QString connectedTitle(const QString& name)
{
    return QStringLiteral("接続中: ") + name;
}
} // namespace

StatusItem::StatusItem(const StatusImages& images, const QString& currentServerName, QObject* parent)
    : QObject(parent)
    , m_images(images)
    , m_menu(new QMenu)
{
    m_menu->setTitle(QStringLiteral("Quillmere"));
    // The display-only first line can be reached with the arrow keys too, so that it is read out.
    auto* style = new TickedMenuStyle;
    // QWidget::setStyle does not take ownership; parenting the style to the menu deletes it
    // together with the menu.
    style->setParent(m_menu.get());
    m_menu->setStyle(style);
    m_connectionStatusMi = m_menu->addAction(connectedTitle(currentServerName));
    m_connectionStatusMi->setEnabled(false); // display only
    m_menu->addSeparator();
    m_serverMi = m_menu->addAction(UiTexts::serverMenuTitle());
    // A placeholder submenu, parented to the main menu; setServerMenu swaps it for a filled one.
    m_serverMi->setMenu(new QMenu(m_menu.get()));
    m_chooseServerMi = m_menu->addAction(QStringLiteral("接続スピードの測定"));
    m_menu->addSeparator();
    QAction* sendLog = m_menu->addAction(QStringLiteral("問題解析用の情報を送付..."));
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quillmere を終了"));

    connect(m_chooseServerMi, &QAction::triggered, this, &StatusItem::checkNetworkSpeedRequested);
    connect(sendLog, &QAction::triggered, this, &StatusItem::sendLogRequested);
    connect(quit, &QAction::triggered, this, &StatusItem::quitRequested);
}

StatusItem::~StatusItem()
{
    // The tray and the window show the menu: they go first. The window is a top-level widget of
    // its own that the quit path may have deleted already.
    m_tray.reset();
    // m_window is a QPointer: if the window was deleted elsewhere it reads null here, and deleting
    // null does nothing.
    delete m_window;
    // Last, since both the tray and the window refer to this menu.
    m_menu.reset();
}

void StatusItem::setRouteFigures(RouteFigures* figures)
{
    m_figures = figures;
    // Whoever opens the menu looks at the route: the tooltip's figures are fresh while it is open.
    connect(m_menu.get(), &QMenu::aboutToShow, figures, &RouteFigures::watch);
    connect(m_menu.get(), &QMenu::aboutToHide, figures, &RouteFigures::unwatch);
    connect(figures, &RouteFigures::updated, this, [this] {
        // Only the tray needs this; the status window follows RouteFigures::updated itself.
        if (m_tray) {
            m_tray->setToolTip(PlainTip::of(toolTip()));
        }
    });
}

QString StatusItem::toolTip() const
{
    // For example "Quillmere — 接続中: host1", followed, when figures exist, by one line per figure
    // and the time they were taken.
    QString text = QStringLiteral("Quillmere — ") + m_connectionStatusMi->text();
    // Null when no figures were set or their owner has already deleted them; then the tooltip has
    // only the first line.
    if (m_figures) {
        text += QLatin1Char('\n') + UiTexts::routeFigures(*m_figures).join(QLatin1Char('\n')) + QLatin1Char('\n') +
                UiTexts::figuresTakenAt(QTime::currentTime());
    }
    return text;
}

void StatusItem::show()
{
    // A second call does nothing: the choice between tray and window is made once and never
    // revisited.
    if (m_tray || m_window) {
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(currentIcon());
        m_tray->setToolTip(PlainTip::of(toolTip()));
        m_tray->setContextMenu(m_menu.get());
        // A left click opens the same menu; many panels send only that.
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) {
                m_menu->popup(QCursor::pos());
            }
        });
        m_tray->show();
    } else {
        // The window gets the same menu object, so its actions and signals serve both surfaces
        // alike.
        m_window = new StatusWindow(m_menu.get(), m_figures);
        // The same quit path as the menu's quit item.
        connect(m_window, &StatusWindow::quitRequested, this, &StatusItem::quitRequested);
        m_window->setState(currentIcon(), UiTexts::connectionStateName(m_state), m_connectionStatusMi->text());
        m_window->show();
    }
}

void StatusItem::setConnected(const QString& currentServerName)
{
    // The text changes first, because setState copies it into the tooltip and the window.
    m_connectionStatusMi->setText(connectedTitle(currentServerName));
    setState(ConnectionState::Connected);
}

void StatusItem::setDisconnected()
{
    m_connectionStatusMi->setText(QStringLiteral("未接続"));
    setState(ConnectionState::Disconnected);
}

void StatusItem::showConnection(ConnectionState state, const QString& currentServerName)
{
    switch (state) {
    case ConnectionState::Connected:
        setConnected(currentServerName);
        return;
    case ConnectionState::Disconnected:
        setDisconnected();
        return;
    case ConnectionState::Connecting:
        // Connecting leaves the first line's text as it was.
        setConnecting();
        return;
    }
}

void StatusItem::setConnecting()
{
    setState(ConnectionState::Connecting);
}

QIcon StatusItem::currentIcon() const
{
    switch (m_state) {
    case ConnectionState::Connected:
        return m_images.iconConnected;
    case ConnectionState::Disconnected:
        return m_images.iconDisconnected;
    case ConnectionState::Connecting:
        return m_images.iconConnecting;
    }
    // Reached only by a value outside the three named states; the result is a null icon.
    return {};
}

void StatusItem::setState(ConnectionState state)
{
    m_state = state;
    const QIcon icon = currentIcon();
    if (m_tray) {
        m_tray->setIcon(icon);
        m_tray->setToolTip(PlainTip::of(toolTip()));
    }
    if (m_window) {
        m_window->setState(icon, UiTexts::connectionStateName(m_state), m_connectionStatusMi->text());
    }
}

bool StatusItem::showMessage(const QString& summary, const QString& body)
{
    // False in window mode or where the platform has no balloons, so the caller can fall back to
    // something else.
    if (!m_tray || !QSystemTrayIcon::supportsMessages()) {
        return false;
    }
    m_tray->showMessage(summary, body, currentIcon());
    return true;
}

StatusWindow* StatusItem::statusWindow() const
{
    return m_window;
}

QMenu* StatusItem::serverMenu() const
{
    // Always the current submenu, the one installed by the latest setServerMenu.
    return m_serverMi->menu();
}

void StatusItem::setServerMenu(const SshServerList& servers, const SshServerPtr& current)
{
    QMenu* fresh = ServerMenu::getServerMenu(servers, current, m_images.signalImages, m_menu.get());
    // Each item's data holds its server; the lambda captures it now, so a click emits exactly that
    // server.
    for (QAction* item : fresh->actions()) {
        connect(item, &QAction::triggered, this,
                [this, server = item->data().value<SshServerPtr>()] { Q_EMIT serverChosen(server); });
    }
    QMenu* old = m_serverMi->menu();
    // The new menu is installed before the old one is released, so the item never points at a
    // dying menu.
    m_serverMi->setMenu(fresh);
    if (old) {
        // It may be open, or be the sender of the signal that led here.
        old->deleteLater();
    }
}

} // namespace qm
