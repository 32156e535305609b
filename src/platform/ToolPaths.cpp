/*
 * Builds the three launcher paths by joining fixed relative names to a directory; puttyDir and
 * hostKeys stay empty for the caller to fill.
 */
#include "platform/ToolPaths.h"

#include "platform/ResourceDir.h"

namespace qm {

ToolPaths ToolPaths::inDirectory(const QString& dir)
{
    const QString base = dir + QLatin1Char('/');
    ToolPaths paths;
    paths.radu = base + QStringLiteral("radu");
    paths.zazi = base + QStringLiteral("zazi");
    paths.browser = base + QStringLiteral("Chromium.app/Contents/MacOS/Chromium");
    return paths;
}

ToolPaths ToolPaths::inResourceDir()
{
    return inDirectory(ResourceDir::path());
}

} // namespace qm
