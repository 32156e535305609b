#pragma once

#include <QByteArray>
#include <QString>

namespace qm::QueryEncoding {

// One query or form value, percent-encoded: only unreserved characters stay as they are, so an
// '&', '=', '+' or blank inside a value can never split or change the pairs around it.
QByteArray value(const QString& text);

// key + "=" + the encoded value.
QByteArray pair(const QByteArray& key, const QString& text);

} // namespace qm::QueryEncoding
