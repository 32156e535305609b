#include "platform/ResourceDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qm {

namespace {
// Relative to the directory of the installed executable; set by the build from the install layout.
#ifndef QM_TOOLS_RELDIR
#define QM_TOOLS_RELDIR "../lib/quillmere"
#endif
} // namespace

QString ResourceDir::path()
{
    const QString fromEnv = qEnvironmentVariable("QUILLMERE_RESOURCE_DIR");
    if (!fromEnv.isEmpty()) {
        return QDir(fromEnv).absolutePath();
    }
    return forExecutableDir(QCoreApplication::applicationDirPath());
}

QString ResourceDir::file(const QString& relative)
{
    return path() + QLatin1Char('/') + relative;
}

QString ResourceDir::forExecutableDir(const QString& binDir)
{
    const QString installed = QDir::cleanPath(binDir + QStringLiteral("/" QM_TOOLS_RELDIR));
    if (QFileInfo::exists(installed + QStringLiteral("/radu"))) {
        return installed;
    }
    return QDir::cleanPath(binDir);
}

} // namespace qm
