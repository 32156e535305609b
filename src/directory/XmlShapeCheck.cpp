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

bool isNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || (static_cast<unsigned char>(c) >= 0x80);
}

// The answer is UTF-8. Any other encoding would hide "<!DOCTYPE" or "&name;" from a byte scan
// while the parser still decodes them: UTF-16 and UTF-32 always carry NUL bytes or a byte-order
// mark, and an XML declaration could name another encoding.
QString encodingProblem(const QByteArray& body)
{
    if (body.contains('\0')) {
        return QStringLiteral("The answer holds NUL bytes; a directory is UTF-8 text.");
    }
    QByteArrayView text(body);
    if (text.startsWith("\xFE\xFF") || text.startsWith("\xFF\xFE")) {
        return QStringLiteral("The answer starts with a UTF-16 byte-order mark; a directory is UTF-8 text.");
    }
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    if (!text.startsWith("<?xml")) {
        return {};
    }
    const qsizetype end = text.indexOf("?>");
    const QByteArrayView declaration = end < 0 ? text : text.first(end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0) {
        return {};
    }
    qsizetype i = at + 8;
    while (i < declaration.size() &&
           (declaration.at(i) == ' ' || declaration.at(i) == '=' || declaration.at(i) == '\t' ||
            declaration.at(i) == '\r' || declaration.at(i) == '\n')) {
        ++i;
    }
    if (i >= declaration.size() || (declaration.at(i) != '"' && declaration.at(i) != '\'')) {
        return {}; // malformed: the parser reports it
    }
    const char quote = declaration.at(i);
    const qsizetype close = declaration.indexOf(quote, i + 1);
    const QByteArray name =
        declaration.sliced(i + 1, (close < 0 ? declaration.size() : close) - i - 1).toByteArray().toLower();
    if (name == "utf-8" || name == "utf8" || name == "us-ascii") {
        return {};
    }
    return QStringLiteral("The answer declares the encoding \"%1\"; a directory is UTF-8 text.")
        .arg(QString::fromLatin1(name.left(40)));
}

// "&name;" other than the five predefined entities needs a declaration, which a directory never has.
QString entityProblem(const QByteArray& body)
{
    const char* data = body.constData();
    const qsizetype size = body.size();
    for (qsizetype i = body.indexOf('&'); i >= 0; i = body.indexOf('&', i + 1)) {
        qsizetype j = i + 1;
        if (j < size && data[j] == '#') {
            continue; // a character reference
        }
        while (j < size && isNameByte(data[j])) {
            ++j;
        }
        if (j == i + 1 || j >= size || data[j] != ';') {
            continue; // not a reference: the parser refuses a bare '&'
        }
        const QByteArrayView name(data + i + 1, j - i - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
            return QStringLiteral("The answer holds an entity reference; a directory has none.");
        }
    }
    return {};
}
} // namespace

QString XmlShapeCheck::check(const QByteArray& body, int maxDepth, int maxAttributes)
{
    if (QString problem = encodingProblem(body); !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = entityProblem(body); !problem.isEmpty()) {
        return problem;
    }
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
