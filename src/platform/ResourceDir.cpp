#include "platform/ResourceDir.h"

#include <QCoreApplication>
#include <QDir>

namespace qm {

QString ResourceDir::path()
{
    const QString fromEnv = qEnvironmentVariable("QUILLMERE_RESOURCE_DIR");
    if (!fromEnv.isEmpty()) {
        return QDir(fromEnv).absolutePath();
    }
    return QCoreApplication::applicationDirPath();
}

QString ResourceDir::file(const QString& relative)
{
    return path() + QLatin1Char('/') + relative;
}

} // namespace qm
