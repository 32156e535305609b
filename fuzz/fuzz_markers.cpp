// The tunnel tool's output split at arbitrary points: the markers found must be those found in
// the whole stream at once.
#include "tunnel/MarkerScanner.h"

#include <cstdlib>

using namespace qm;

namespace {
const QList<QByteArray> kMarkers{"Store key", "Update cached key?", "Last login", "Access denied"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 32;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    MarkerScanner whole(kMarkers);
    const QList<int> expected = whole.feed(stream);
    MarkerScanner pieces(kMarkers);
    QList<int> found;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece)) {
        found += pieces.feed(stream.mid(at, qsizetype(piece)));
    }
    if (found != expected) {
        std::abort();
    }
    return 0;
}
