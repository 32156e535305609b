#pragma once

#include "model/SshServer.h"

#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QString>

class QMenu;
class QWidget;

namespace qm {

// The "中継サーバー" submenu: one item per server, sorted by name, with speed, signal picture and a
// tick on the server in use. Each item's data() holds the server itself.
class ServerMenu {
public:
    // ceil(speed / 100 * 5), limited to 0 ... 5; a speed that is not a number counts as 0.
    static int signalLevel(double speed);
    // ASCII names byte by byte; any other pair by code point after NFC, so 大 < 東 < 香.
    static bool nameLess(const QString& a, const QString& b);
    // A sorted copy; equal names keep their relative order.
    static SshServerList sortedByName(const SshServerList& servers);
    static QString toolTip(double speed);
    // A fresh menu; `current` is ticked by identity, never by equal fields.
    static QMenu* getServerMenu(const SshServerList& servers, const SshServerPtr& current,
                                const QList<QIcon>& signalImages, QWidget* parent = nullptr);
    // One log line per server: "host: H\tport: P".
    static void showSshServers(const SshServerList& servers);
};

} // namespace qm

Q_DECLARE_METATYPE(qm::SshServerPtr)
