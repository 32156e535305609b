/*
 * Finds the deployment files to read: with QUILLMERE_RESOURCE_DIR set, only that directory's
 * service.ini, otherwise a system layer and a user layer, each left empty when no such file
 * exists.
 */
#include "platform/DeploymentFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qm {

namespace {
const QString kFileName = QStringLiteral("service.ini");
} // namespace

DeploymentFile::Layers DeploymentFile::layers()
{
    const QString resourceDir = qEnvironmentVariable("QUILLMERE_RESOURCE_DIR");
    if (!resourceDir.isEmpty()) {
        const QString only = QDir(resourceDir).absoluteFilePath(kFileName);
        // The user layer stays empty here, so such a run never reads the user's file either.
        return {QFileInfo(only).isFile() ? only : QString(), QString()};
    }
    Layers found;
    const QString buildTree = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kFileName;
    // The system path wins; the copy beside the executable is used only when the system file is
    // absent.
    for (const QString& candidate : {systemPath(), buildTree}) {
        if (QFileInfo(candidate).isFile()) {
            found.system = candidate;
            break;
        }
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString user = config.isEmpty() ? QString() : config + QStringLiteral("/quillmere/") + kFileName;
    if (!user.isEmpty() && QFileInfo(user).isFile()) {
        found.user = user;
    }
    return found;
}

} // namespace qm
