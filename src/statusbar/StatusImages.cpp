/*
 * Turns resource names into icons: imageNamed registers the resource library once, then looks up
 * ":/icons/<name>.svg", and load fills the three state icons and six signal pictures from it.
 */
#include "statusbar/StatusImages.h"

#include <QFile>

// The resources live in a static library; without this the linker may drop them.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace qm {

QIcon StatusImages::imageNamed(const QString& name)
{
    // The comma expression runs initResources only on the first call; a local static is
    // initialised once, even across threads.
    static const bool once = (initResources(), true);
    Q_UNUSED(once);
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    if (name.isEmpty() || !QFile::exists(path)) {
        return {};
    }
    return QIcon(path);
}

StatusImages StatusImages::load()
{
    StatusImages images;
    images.iconConnected = imageNamed(QStringLiteral("statusIconConnected"));
    images.iconDisconnected = imageNamed(QStringLiteral("statusIconDisconnected"));
    images.iconConnecting = imageNamed(QStringLiteral("statusIconConnecting"));
    // Indices 0 to 5 match the levels ServerMenu::signalLevel returns; a missing picture leaves a
    // null icon in its slot, so the list still has six entries.
    for (int i = 0; i <= 5; ++i) {
        images.signalImages.append(imageNamed(QStringLiteral("statusIconSignal") + QString::number(i)));
    }
    return images;
}

} // namespace qm
