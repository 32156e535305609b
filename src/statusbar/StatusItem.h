#pragma once

#include "model/ConnectionState.h"
#include "model/SshServer.h"
#include "statusbar/StatusImages.h"

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;

#include <memory>

namespace qm {

class RouteFigures;
class StatusWindow;

// The one status item: a tray icon with the status menu, or, where no tray exists, a small window
// with the same state and entries, so the app stays reachable after the login window hides.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // Builds the menu; the first line reads "接続中: " + currentServerName, the picture is the
    // connected one. Nothing is shown before show().
    StatusItem(const StatusImages& images, const QString& currentServerName, QObject* parent = nullptr);
    ~StatusItem() override;

    // Before show(): the route's figures for the status window and the tray's tooltip. They are
    // watched while the window is on screen and while the menu is open; the tooltip carries the
    // time of its figures, since no tray says when it shows it.
    void setRouteFigures(RouteFigures* figures);
    // Chooses the tray when one exists at this moment, the status window otherwise.
    void show();
    bool usesTray() const { return m_tray != nullptr; }

    // Connected: connected picture, "接続中: " + name. Disconnected: disconnected picture, "未接続".
    void setConnected(const QString& currentServerName);
    void setDisconnected();
    // Only the picture changes; the first line keeps its text.
    void setConnecting();
    // One of the three above, by state.
    void showConnection(ConnectionState state, const QString& currentServerName);
    ConnectionState connectionState() const { return m_state; }
    QIcon currentIcon() const;

    // The tray's own message balloon, for desktop notices when no notification service answers.
    // Returns false where there is no tray to show it.
    bool showMessage(const QString& summary, const QString& body);

    // Drops the server submenu whole and puts a fresh one in its place.
    void setServerMenu(const SshServerList& servers, const SshServerPtr& current);

    QMenu* menu() const { return m_menu.get(); }
    QMenu* serverMenu() const;
    QAction* connectionStatusMi() const { return m_connectionStatusMi; }
    QAction* serverMi() const { return m_serverMi; }
    // Disabled while a re-measurement runs.
    QAction* chooseServerMi() const { return m_chooseServerMi; }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    StatusWindow* statusWindow() const;

Q_SIGNALS:
    void checkNetworkSpeedRequested();
    void sendLogRequested();
    void quitRequested();
    void serverChosen(const qm::SshServerPtr& server);

private:
    void setState(ConnectionState state);
    QString toolTip() const;

    StatusImages m_images;
    ConnectionState m_state = ConnectionState::Connected;
    std::unique_ptr<QMenu> m_menu; // parentless because a QMenu may only have a widget parent
    QAction* m_connectionStatusMi = nullptr;
    QAction* m_serverMi = nullptr;
    QAction* m_chooseServerMi = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<StatusWindow> m_window;
    QPointer<RouteFigures> m_figures;
};

} // namespace qm
