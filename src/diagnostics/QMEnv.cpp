#include "diagnostics/QMEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace qm {

namespace {
QString g_quillmereDir;

void printLine(const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

QString QMEnv::getQuillmereDir()
{
    if (!g_quillmereDir.isEmpty()) {
        return g_quillmereDir;
    }
    g_quillmereDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quillmere");
    if (!QFileInfo::exists(g_quillmereDir)) {
        printLine(QStringLiteral("Create directory: ") + g_quillmereDir);
        if (!QDir().mkpath(g_quillmereDir)) {
            printLine(QStringLiteral("Can not create directory ") + g_quillmereDir);
            printLine(QStringLiteral("mkpath failed"));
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
