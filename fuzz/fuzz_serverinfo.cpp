// The directory answer: whole and in slices of any size, the parser must end, agree with itself
// and keep every region reference inside the answer's own regions.
#include "directory/ServerInfoParser.h"
#include "directory/XmlShapeCheck.h"

#include <cstdlib>

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const qint64 budget = 1 + data[0] * 37;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    (void)XmlShapeCheck::check(body);
    const ServerInfoParseResult whole = parseServerInfo(body);
    ServerInfoParser sliced(body);
    while (!sliced.parseSome(budget)) {
    }
    const ServerInfoParseResult& part = sliced.result();
    if (part.usable != whole.usable || part.error != whole.error || part.skipped != whole.skipped ||
        part.info.regions.size() != whole.info.regions.size() ||
        part.info.servers.size() != whole.info.servers.size()) {
        std::abort();
    }
    if (whole.usable != whole.error.isEmpty()) {
        std::abort(); // usable exactly when there is no error
    }
    if (whole.info.regions.size() > ServerInfoParser::kMaxRegions ||
        whole.info.servers.size() > ServerInfoParser::kMaxServers ||
        whole.skipped.size() > ServerInfoParser::kMaxSkippedLines + 4) {
        std::abort();
    }
    for (const SshServerPtr& s : whole.info.servers) {
        for (const QMRegionPtr& r : s->regions().value_or(QMRegionList())) {
            if (!whole.info.regions.contains(r)) {
                std::abort();
            }
        }
    }
    return 0;
}
