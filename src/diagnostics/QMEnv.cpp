#include "diagnostics/QMEnv.h"

#include "platform/QMLogger.h"
#include "platform/ToolProfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qm {

namespace {
QString g_quillmereDir;
std::optional<QMEnv::DirectoryCheck> g_check;

QString modeText(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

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

QMEnv::DirectoryCheck QMEnv::checkQuillmereDir()
{
    if (g_check) {
        return *g_check;
    }
    const QString dir = getQuillmereDir();
    const QByteArray path = QFile::encodeName(dir);
    DirectoryCheck check;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        // Nothing to protect yet; whatever needs the directory reports its own failure.
        check.line = QStringLiteral("The data directory %1 can not be read: %2")
                         .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISDIR(st.st_mode)) {
        // Nothing can be written there; whatever needs it reports its own failure.
        check.line = QStringLiteral("The data directory %1 is not a directory.").arg(dir);
    } else if (st.st_uid != ::geteuid()) {
        // Another account could read the log and plant settings or host keys for the tools; nothing
        // of ours goes there, and changing someone else's directory is not ours to do.
        check.usable = false;
        check.line = QStringLiteral("The data directory %1 belongs to uid %2, not to this user (uid %3); it is "
                                    "not used and no login is possible until it is fixed.")
                         .arg(dir)
                         .arg(st.st_uid)
                         .arg(::geteuid());
    } else if ((st.st_mode & 077) != 0) {
        if (::chmod(path.constData(), 0700) == 0) {
            check.line =
                QStringLiteral("The data directory %1 had mode %2; narrowed to 0700.").arg(dir, modeText(st.st_mode));
        } else {
            // Ours but read-only (a read-only mount): nothing of ours can be written there either.
            check.line = QStringLiteral("The data directory %1 has mode %2 and can not be narrowed to 0700: %3")
                             .arg(dir, modeText(st.st_mode), QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    g_check = check;
    return check;
}

QString QMEnv::getToolProfileDir()
{
    return getQuillmereDir() + QStringLiteral("/putty");
}

QString QMEnv::prepareToolProfileDir(const QString& chosen, QString* problem)
{
    if (!chosen.isEmpty()) {
        *problem = ToolProfile::prepareDirectory(chosen);
        return problem->isEmpty() ? chosen : QString();
    }
    const QString preferred = getToolProfileDir();
    const QString why = ToolProfile::prepareDirectory(preferred);
    if (why.isEmpty()) {
        return preferred;
    }
    // The data directory may be unusable (a file in its place, a read-only mount): a private
    // profile for this session keeps the tools off the user's ~/.putty all the same.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString fallback = runtime + QStringLiteral("/quillmere/putty");
    if (!runtime.isEmpty() && ToolProfile::prepareDirectory(runtime + QStringLiteral("/quillmere")).isEmpty() &&
        ToolProfile::prepareDirectory(fallback).isEmpty()) {
        *problem = why + QStringLiteral("; the tools use ") + fallback + QStringLiteral(" for this session");
        return fallback;
    }
    *problem = why;
    return {};
}

void QMEnv::resetForTesting()
{
    g_quillmereDir.clear();
    g_check.reset();
}

} // namespace qm
