#pragma once

#include <QByteArrayView>
#include <QString>

namespace qm {

// Reads the transfer rate that the copy tool prints at the end of a copy. The tool separates its
// progress pieces with carriage returns; a finished copy's last piece looks like
// "file | 8192 kB | 4096.0 kB/s | ETA: 00:00:00 | 100%".
class CopySpeedParser {
public:
    // The text after the last carriage return (the whole text when there is none).
    static QString lastPiece(const QString& output);
    // 0.0 unless the piece holds "100%"; otherwise the leading number of its sixth space-separated
    // token, read as atof reads it (0.0 when there is no sixth token or no leading number).
    static double speedOf(const QString& lastPiece);
    // atof's reading of a text's leading number, independent of the process locale.
    static double leadingNumber(const QString& token);
    // The last progress percentage ("  12%" -> 12) in a piece of output, or -1 when there is none.
    static int lastPercent(QByteArrayView text);
};

} // namespace qm
