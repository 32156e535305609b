#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

// A region the user picks at login. Shared by reference: membership is object identity.
class QMRegion {
public:
    QMRegion(const QString& name, qint64 id);

    std::optional<QString> name() const { return m_name; }
    void setName(const std::optional<QString>& name) { m_name = name; }
    std::optional<qint64> id() const { return m_id; }
    void setId(const std::optional<qint64>& id) { m_id = id; }

private:
    std::optional<QString> m_name;
    std::optional<qint64> m_id;
};

using QMRegionPtr = std::shared_ptr<QMRegion>;
using QMRegionList = QList<QMRegionPtr>;

} // namespace qm
