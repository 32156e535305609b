#include "app/DesktopIdentity.h"

#include "model/QMConstants.h"

#include <QApplication>
#include <QIcon>

namespace qm {

void DesktopIdentity::setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationVersion(QMConstants::CLIENT_VERSION);
}

void DesktopIdentity::apply()
{
    QGuiApplication::setDesktopFileName(desktopFileId());
    // The theme's icon when installed (it follows the user's icon theme), else the built-in one.
    QApplication::setWindowIcon(QIcon::fromTheme(desktopFileId(), QIcon(QStringLiteral(":/icons/quillmere.svg"))));
}

} // namespace qm
