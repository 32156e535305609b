#include "diagnostics/QMEnv.h"

#include "diagnostics/QMLogger.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace qm {

namespace {
QString g_quillmereDir;

} // namespace

QString QMEnv::getQuillmereDir()
{
    if (!g_quillmereDir.isEmpty()) {
        return g_quillmereDir;
    }
    g_quillmereDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillmere");
    if (!QFileInfo::exists(g_quillmereDir)) {
        QMLogger::printLine(QStringLiteral("Create directory: ") + g_quillmereDir);
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(g_quillmereDir).toStdString(), error);
        if (error) {
            QMLogger::printLine(QStringLiteral("Can not create directory ") + g_quillmereDir);
            QMLogger::printLine(QString::fromLocal8Bit(error.message()));
        } else {
            // The log holds the login id and server names: keep it to this user.
            QFile::setPermissions(g_quillmereDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    return g_quillmereDir;
}

void QMEnv::resetForTesting()
{
    g_quillmereDir.clear();
}

} // namespace qm
