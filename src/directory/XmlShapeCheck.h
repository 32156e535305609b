#pragma once

#include <QByteArray>
#include <QString>

namespace qm {

// One linear pass over an answer before an XML parser sees it. It refuses the shapes that make
// general XML parsers slow or large (declarations with entities, deep nesting, elements with very
// many attributes), so that a parse costs time in proportion to the answer's size, and anything
// that could declare or expand entities: declarations, entity references, and encodings other
// than UTF-8 that would hide them from a byte scan.
class XmlShapeCheck {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxAttributes = 32;

    // Empty when the shape is acceptable; otherwise why not, as a log line.
    static QString check(const QByteArray& body, int maxDepth = kMaxDepth, int maxAttributes = kMaxAttributes);
};

} // namespace qm
