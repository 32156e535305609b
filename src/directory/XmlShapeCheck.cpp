#include "directory/XmlShapeCheck.h"

#include <cstring>

namespace qm {

namespace {
// Index just past the first `needle` at or after `from`, or -1.
qsizetype skipPast(const QByteArray& body, qsizetype from, const char* needle)
{
    const qsizetype at = body.indexOf(needle, from);
    return at < 0 ? -1 : at + qsizetype(std::strlen(needle));
}
} // namespace

QString XmlShapeCheck::check(const QByteArray& body, int maxDepth, int maxAttributes)
{
    const char* data = body.constData();
    const qsizetype size = body.size();
    int depth = 0;
    qsizetype i = 0;
    while (i < size) {
        const void* lt = std::memchr(data + i, '<', size_t(size - i));
        if (!lt) {
            break;
        }
        i = static_cast<const char*>(lt) - data;
        const char next = i + 1 < size ? data[i + 1] : '\0';
        if (next == '?') {
            i = skipPast(body, i + 2, "?>");
        } else if (next == '!') {
            const QByteArrayView rest(data + i, size - i);
            if (rest.startsWith("<!--")) {
                i = skipPast(body, i + 4, "-->");
            } else if (rest.startsWith("<![CDATA[")) {
                i = skipPast(body, i + 9, "]]>");
            } else {
                return QStringLiteral("The answer holds a document type or other declaration; a directory has none.");
            }
        } else if (next == '/') {
            --depth;
            i = skipPast(body, i + 2, ">");
        } else {
            // A start tag: up to the first '>' outside a quoted value. In a well-formed tag every
            // attribute has exactly one '=' outside quotes.
            int attributes = 0;
            char quote = 0;
            qsizetype j = i + 1;
            for (; j < size; ++j) {
                const char c = data[j];
                if (quote) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > maxAttributes) {
                        return QStringLiteral("The answer has an element with more than %1 attributes.")
                            .arg(maxAttributes);
                    }
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= size) {
                break; // unterminated: the parser reports it
            }
            if (data[j - 1] != '/' && ++depth > maxDepth) {
                return QStringLiteral("The answer nests elements more than %1 deep.").arg(maxDepth);
            }
            i = j + 1;
        }
        if (i < 0) {
            break; // an unterminated comment, section or tag: the parser reports it
        }
    }
    return {};
}

} // namespace qm
