#include "tunnel/ReplayRule.h"

#include <QList>

namespace qm {

namespace {

bool isSafeMethod(const QByteArray& method)
{
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "CONNECT";
}

// The request line: METHOD SP target SP HTTP/x.y, nothing else.
bool requestLineOk(const QByteArray& line)
{
    const QList<QByteArray> parts = line.split(' ');
    return parts.size() == 3 && isSafeMethod(parts.at(0)) && !parts.at(1).isEmpty() &&
           parts.at(2).startsWith("HTTP/1.");
}

// A header that announces a body, or is folded (a continuation could hide one).
bool announcesBody(const QByteArray& line)
{
    if (line.startsWith(' ') || line.startsWith('\t')) {
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        return true; // not a header: nothing to trust
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "transfer-encoding") {
        return true;
    }
    return name == "content-length" && value != "0";
}

} // namespace

ReplayRule::Verdict ReplayRule::judge(const QByteArray& sent)
{
    if (sent.isEmpty()) {
        return Verdict::Nothing;
    }
    if (sent.size() > kLimit) {
        return Verdict::Refuse;
    }
    const qsizetype end = sent.indexOf("\r\n\r\n");
    // Half a request, or bytes after the first one (a body, a second request, a CONNECT's payload).
    if (end < 0 || end + 4 != sent.size()) {
        return Verdict::Refuse;
    }
    const QList<QByteArray> lines = sent.left(end).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (!line.endsWith('\r') && i + 1 < lines.size()) {
            return Verdict::Refuse; // a bare LF: read differently by different parsers
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.contains('\r') || (i == 0 ? !requestLineOk(line) : announcesBody(line))) {
            return Verdict::Refuse;
        }
    }
    return Verdict::Replay;
}

} // namespace qm
