// Parse cost of directory answers of given sizes and shapes, sliced as the app parses them.
// usage: directory_bench_driver SIZE_KIB...   prints one markdown table row per shape and size.
#include "directory/ServerInfoParser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace qm;

namespace {
// Common opening for most shapes: a user element left open with one self-closed name child, so
// each answer is this head, a run of units, and a tail that closes user.
const QByteArray kHead = "<user remoteFileName='/var/quillmere/file'><name authCode='AC'/>";

// Repeats `unit(i)` until the answer would pass `size` bytes.
QByteArray fill(qsizetype size, const QByteArray& head, const std::function<QByteArray(int)>& unit,
                const QByteArray& tail)
{
    // The answer always starts with head, even when head and tail alone already pass size. Units
    // are added while head, units and tail still fit. Example: size 100, head 60, tail 10, 12-byte
    // units: 60+12+10=82 fits, 72+12+10=94 fits, 84+12+10=106 does not, so the answer is 84+10=94
    // bytes.
    QByteArray body = head;
    // Units never take body past size, so this one reservation covers the whole loop.
    body.reserve(size + 1024);
    // The loop has no bound of its own and ends only when a unit no longer fits, so unit must
    // return a non-empty array.
    for (int i = 0;; ++i) {
        const QByteArray u = unit(i);
        if (body.size() + u.size() + tail.size() > size) {
            break;
        }
        body += u;
    }
    return body + tail;
}

// A table row label and a builder that turns a byte budget into one answer, through fill.
struct Shape {
    const char* name;
    std::function<QByteArray(qsizetype)> make;
};

QList<Shape> shapes()
{
    // Built once here and captured by value in the first shape, so its cost stays outside every
    // timing.
    const QByteArray regions10 = [] {
        QByteArray r = "<regions>";
        for (int i = 1; i <= 10; ++i) {
            r += "<region id='" + QByteArray::number(i) + "' name='Region " + QByteArray::number(i) + "'/>";
        }
        return r + "</regions>";
    }();
    return {
        {"normal: servers",
         [=](qsizetype n) {
             // Each server lists regions 1 and 3, both of which regions10 defines.
             return fill(
                 n, kHead + regions10 + "<servers>",
                 [](int i) {
                     return "<server host='relay" + QByteArray::number(i) + ".example' port='22' display='Server " +
                            QByteArray::number(i) + "' regions='1,3'/>";
                 },
                 "</servers></user>");
         }},
        {"many regions",
         [](qsizetype n) {
             // Region ids count up from 0 with no limit, so the list length grows with the size.
             return fill(
                 n, kHead + "<regions>",
                 [](int i) {
                     return "<region id='" + QByteArray::number(i) + "' name='R" + QByteArray::number(i) + "'/>";
                 },
                 "</regions></user>");
         }},
        {"nesting 63 deep, repeated",
         [](qsizetype n) {
             // Each unit opens and closes 63 nested a elements, so depth falls back to the level
             // under user after every unit while the element count grows.
             return fill(
                 n, kHead, [](int) { return QByteArray("<a>").repeated(63) + QByteArray("</a>").repeated(63); },
                 "</user>");
         }},
        {"nesting without end (refused)",
         [](qsizetype n) {
             // Every unit opens one more a and none is closed, so depth grows with the size; the
             // tail closes only user.
             return fill(
                 n, kHead, [](int) { return QByteArray("<a>"); }, "</user>");
         }},
        {"32 attributes per element",
         [](qsizetype n) {
             return fill(
                 n, kHead,
                 [](int i) {
                     // One empty b element per unit, with attributes a0 to a31, all holding the
                     // unit index.
                     QByteArray e = "<b";
                     for (int k = 0; k < 32; ++k) {
                         e += " a" + QByteArray::number(k) + "='" + QByteArray::number(i) + "'";
                     }
                     return e + "/>";
                 },
                 "</user>");
         }},
        {"one element, all attributes (refused)",
         [](qsizetype n) {
             // The head leaves a b start tag open, so every unit adds another attribute to that
             // single element until the tail closes it.
             return fill(
                 n, kHead + "<b", [](int i) { return " a" + QByteArray::number(i) + "='x'"; }, "/></user>");
         }},
        {"32 namespace declarations per element",
         [](qsizetype n) {
             return fill(
                 n, kHead,
                 [](int i) {
                     // Each element declares prefixes p0 to p31 and uses p0 and p1; the URI cycles
                     // through u0 to u6 by i % 7.
                     QByteArray e = "<p0:b";
                     for (int k = 0; k < 32; ++k) {
                         e += " xmlns:p" + QByteArray::number(k) + "='u" + QByteArray::number(i % 7) + "'";
                     }
                     return e + "><p1:c/></p0:b>";
                 },
                 "</user>");
         }},
        {"entity declarations (refused)",
         [](qsizetype n) {
             // This shape starts an internal DTD subset instead of kHead; each unit declares one
             // more entity with a 20-character value, and the tail closes the subset before a bare
             // user element.
             return fill(
                 n, "<!DOCTYPE user [",
                 [](int i) { return "<!ENTITY e" + QByteArray::number(i) + " '" + QByteArray(20, 'x') + "'>"; },
                 "]><user remoteFileName='/f'/>");
         }},
        {"malformed servers (skipped)",
         [](qsizetype n) {
             // Every unit is the same server element with port 0.
             return fill(
                 n, kHead + "<servers>",
                 [](int) { return QByteArray("<server host='h' port='0' display='d' regions='1'/>"); },
                 "</servers></user>");
         }},
        {"one id listed again and again",
         [](qsizetype n) {
             // The head alone holds 1000 regions that all use id 1, then leaves a server's regions
             // attribute open so each ",1" unit lists that id again.
             QByteArray head = kHead + "<regions>";
             for (int i = 0; i < 1000; ++i) {
                 head += "<region id='1' name='R'/>";
             }
             head += "</regions><servers><server host='h.example' port='22' display='d' regions='1";
             return fill(
                 n, head, [](int) { return QByteArray(",1"); }, "'/></servers></user>");
         }},
        {"one long attribute value",
         [](qsizetype n) {
             // The unit fills the authCode value of a second name element in 4096-byte steps until
             // the size is reached.
             return fill(
                 n, kHead + "<name authCode='", [](int) { return QByteArray(4096, 'x'); }, "'/></user>");
         }},
    };
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<qsizetype> sizes;
    for (int i = 1; i < argc; ++i) {
        // Arguments are KiB; text that is not a number becomes 0, and fill then returns just head
        // and tail.
        sizes << qsizetype(QByteArray(argv[i]).toLongLong()) * 1024;
    }
    if (sizes.isEmpty()) {
        // 64 KiB, 1 MiB and 4 MiB when no size is given.
        sizes = {64 * 1024, 1024 * 1024, 4 * 1024 * 1024};
    }
    std::printf("| shape | answer KiB | parse ms | longest slice ms | slices | outcome |\n|---|---|---|---|---|---|\n");
    for (const Shape& shape : shapes()) {
        for (const qsizetype size : sizes) {
            // Built once per shape and size, outside the timers, so all three runs parse the same
            // bytes.
            const QByteArray body = shape.make(size);
            // Best of three: the machine is shared.
            double best = 1e18, bestSlice = 0;
            int slices = 0;
            ServerInfoParseResult result;
            for (int run = 0; run < 3; ++run) {
                QElapsedTimer total;
                total.start();
                // Constructed inside the total timer, so the parser's setup counts toward parse
                // ms.
                ServerInfoParser parser(body);
                double longest = 0;
                int n = 0;
                bool done = false;
                // Each parseSome call is one slice, timed on its own; slices go on until a call
                // returns true.
                while (!done) {
                    QElapsedTimer slice;
                    slice.start();
                    done = parser.parseSome();
                    longest = std::max(longest, double(slice.nsecsElapsed()) / 1e6);
                    ++n;
                }
                const double ms = double(total.nsecsElapsed()) / 1e6;
                if (ms < best) {
                    best = ms;
                    bestSlice = longest;
                    slices = n;
                    result = parser.result();
                }
            }
            const QString outcome = result.usable ? QStringLiteral("usable: %1 regions, %2 servers, %3 log lines")
                                                        .arg(result.info.regions.size())
                                                        .arg(result.info.servers.size())
                                                        .arg(result.skipped.size())
                                                  : QStringLiteral("refused: ") + result.error;
            // Integer division, so a 1000-byte answer shows 0 KiB.
            std::printf("| %s | %lld | %.1f | %.1f | %d | %s |\n", shape.name, (long long)(body.size() / 1024), best,
                        bestSlice, slices, qPrintable(outcome));
            // Each row is flushed as it is done, so a long run shows progress.
            std::fflush(stdout);
        }
    }
    return 0;
}
