#include "platform/ToolPaths.h"

#include "platform/ResourceDir.h"

namespace qm {

ToolPaths ToolPaths::inDirectory(const QString& dir)
{
    const QString base = dir + QLatin1Char('/');
    return {base + QStringLiteral("radu"), base + QStringLiteral("zazi"),
            base + QStringLiteral("Chromium.app/Contents/MacOS/Chromium")};
}

ToolPaths ToolPaths::inResourceDir()
{
    return inDirectory(ResourceDir::path());
}

} // namespace qm
