/*
 * Percent-encodes one value with QUrl and joins it to the key, which stays as given, with '='.
 */
#include "platform/QueryEncoding.h"

#include <QUrl>

namespace qm::QueryEncoding {

QByteArray value(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

QByteArray pair(const QByteArray& key, const QString& text)
{
    return key + '=' + value(text);
}

} // namespace qm::QueryEncoding
