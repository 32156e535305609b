/*
 * Builds a region with both its name and id present; the setters may later clear either.
 */
#include "model/QMRegion.h"

namespace qm {

QMRegion::QMRegion(const QString& name, qint64 id)
    : m_name(name)
    , m_id(id)
{
}

} // namespace qm
