// The deployment's service.ini: any file gives endpoints without crashing, and an empty value
// never replaces a default host.
#include "directory/ServiceEndpoints.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const ServiceEndpoints e = ServiceEndpoints::load(path);
    if (e.serverInfoHostA.isEmpty() || e.serverInfoHostB.isEmpty() || e.reportHost.isEmpty() ||
        e.relayHosts.size() != ServiceEndpoints::defaults().relayHosts.size()) {
        std::abort();
    }
    (void)e.speedReportUrl();
    (void)e.logUploadUrl();
    (void)e.startPageBase();
    return 0;
}
