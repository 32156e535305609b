#include "platform/DeploymentFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qm {

namespace {
const QString kFileName = QStringLiteral("service.ini");
} // namespace

QStringList DeploymentFile::candidates()
{
    const QString resourceDir = qEnvironmentVariable("QUILLMERE_RESOURCE_DIR");
    if (!resourceDir.isEmpty()) {
        return {QDir(resourceDir).absoluteFilePath(kFileName)};
    }
    QStringList places;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) {
        places << config + QStringLiteral("/quillmere/") + kFileName;
    }
    places << systemPath();
    places << QCoreApplication::applicationDirPath() + QLatin1Char('/') + kFileName;
    return places;
}

QString DeploymentFile::path()
{
    for (const QString& candidate : candidates()) {
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return QString();
}

} // namespace qm
