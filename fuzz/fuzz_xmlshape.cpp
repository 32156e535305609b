// The shape check and the parser must agree: whatever the shape check lets through, the XML reader
// must never meet a document type or an entity reference in it, whatever the bytes' encoding.
#include "directory/ServerInfoParser.h"
#include "directory/XmlShapeCheck.h"

#include <QXmlStreamReader>

#include <cstdlib>

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString refused = XmlShapeCheck::check(body);
    if (!refused.isEmpty()) {
        return 0;
    }
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            std::abort();
        }
    }
    const ServerInfoParseResult result = parseServerInfo(body);
    if (result.error == ServerInfoParser::kDeclarationRefusal) {
        std::abort();
    }
    return 0;
}
