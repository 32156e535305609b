#pragma once

#include <QIcon>
#include <QList>
#include <QString>

namespace qm {

// The status item's pictures, looked up by resource name.
struct StatusImages {
    QIcon iconConnected;
    QIcon iconDisconnected;
    QIcon iconConnecting;
    QList<QIcon> signalImages; // index 0 (weakest) to 5 (strongest)

    // ":/icons/<name>.svg" as an icon, or a null icon when there is no such resource.
    static QIcon imageNamed(const QString& name);
    static StatusImages load();
};

} // namespace qm
