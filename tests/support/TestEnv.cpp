#include "support/TestEnv.h"

#include "platform/QMLogger.h"

#include <QDir>
#include <QFile>

namespace qm::test {

namespace {
QTemporaryDir* g_home = nullptr;
}

void TestEnv::isolate()
{
    if (g_home) {
        return;
    }
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/qmtest-XXXXXX"));
    const QString h = g_home->path();
    qputenv("HOME", h.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (h + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (h + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (h + QStringLiteral("/.cache")).toLocal8Bit());
    // pscp and plink keep host keys under the user's real home whatever HOME says; a shared cache
    // would carry one test stack's keys into another's run as changed keys.
    qputenv("PUTTYDIR", (h + QStringLiteral("/.putty")).toLocal8Bit());
}

QString TestEnv::home()
{
    return g_home ? g_home->path() : QDir::homePath();
}

QString logText()
{
    QFile f(QMLogger::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace qm::test
