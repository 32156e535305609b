#include "statusbar/ServerMenu.h"

#include "model/ServerListing.h"
#include "platform/QMLogger.h"
#include "statusbar/TickedMenuStyle.h"
#include "ui/UiTexts.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// Code points, not UTF-16 units: units would put U+10000 and above before U+E000.
QList<uint> sortKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}
} // namespace

int ServerMenu::signalLevel(double speed)
{
    if (std::isnan(speed)) {
        return 0;
    }
    const double level = std::ceil((speed / 100.0) * 5.0);
    if (level > 5.0) {
        return 5;
    }
    if (level < 0.0) {
        return 0;
    }
    return int(level);
}

bool ServerMenu::nameLess(const QString& a, const QString& b)
{
    // For ASCII the code points are the bytes and NFC changes nothing, so one rule serves both.
    return sortKey(a) < sortKey(b);
}

SshServerList ServerMenu::sortedByName(const SshServerList& servers)
{
    QList<std::pair<QList<uint>, SshServerPtr>> keyed;
    keyed.reserve(servers.size());
    for (const SshServerPtr& s : servers) {
        keyed.append({sortKey(s->name().value_or(QString())), s});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    SshServerList sorted;
    sorted.reserve(keyed.size());
    for (const auto& k : std::as_const(keyed)) {
        sorted.append(k.second);
    }
    return sorted;
}

QString ServerMenu::toolTip(double speed)
{
    return QString::asprintf("%.1f", speed) + QStringLiteral(" [KB/s]");
}

QMenu* ServerMenu::getServerMenu(const SshServerList& servers, const SshServerPtr& current,
                                 const QList<QIcon>& signalImages, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Its name for screen readers when it opens.
    menu->setTitle(UiTexts::serverMenuTitle());
    menu->setWindowTitle(UiTexts::serverMenuTitle());
    menu->setToolTipsVisible(true);
    // A QProxyStyle built without a base style follows the application's style.
    auto* style = new TickedMenuStyle;
    style->setParent(menu);
    menu->setStyle(style);
    for (const SshServerPtr& server : sortedByName(servers)) {
        auto* item = new QAction(server->name().value_or(QString()), menu);
        item->setToolTip(toolTip(server->speed()));
        const int level = signalLevel(server->speed());
        if (level < signalImages.size()) {
            item->setIcon(signalImages.at(level));
        }
        if (current && server.get() == current.get()) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        item->setData(QVariant::fromValue(server));
        menu->addAction(item);
    }
    return menu;
}

void ServerMenu::showSshServers(const SshServerList& servers)
{
    qm::showSshServers(servers);
}

} // namespace qm
