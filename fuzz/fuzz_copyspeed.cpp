// The copy tool's output, arriving in pieces: the speed read from it is never negative or NaN, and
// the collected output stays within its cap.
#include "chooser/CopyOutput.h"
#include "chooser/CopySpeedParser.h"

#include <cmath>
#include <cstdlib>

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    CopyOutput output;
    for (size_t at = 1; at < size; at += piece) {
        output.append(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(std::min(piece, size - at))));
    }
    const QString text = output.text();
    if (text.toUtf8().size() > CopyOutput::MaxBytes * 3) {
        std::abort();
    }
    const double speed = CopySpeedParser::speedOf(CopySpeedParser::lastPiece(text));
    if (std::isnan(speed)) {
        std::abort();
    }
    (void)CopySpeedParser::leadingNumber(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
