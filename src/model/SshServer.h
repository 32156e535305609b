#pragma once

#include "model/QMRegion.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

// A relay server. Shared by reference; only `speed` changes after creation.
class SshServer {
public:
    SshServer(const QString& host, const QString& port, const QString& name, const QMRegionList& regions);
    SshServer(const QString& host, const QString& port, const QString& name);
    SshServer(const QString& host, const QString& port);

    QString host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    QString port() const { return m_port; }
    void setPort(const QString& port) { m_port = port; }
    double speed() const { return m_speed; }
    void setSpeed(double speed) { m_speed = speed; }
    // The latest speed test met a host key that differs from the cached one: this relay must not
    // be chosen until a later test finds the key as cached.
    bool hostKeyChanged() const { return m_hostKeyChanged; }
    void setHostKeyChanged(bool changed) { m_hostKeyChanged = changed; }
    std::optional<QString> name() const { return m_name; }
    void setName(const std::optional<QString>& name) { m_name = name; }
    std::optional<QMRegionList> regions() const { return m_regions; }
    void setRegions(const std::optional<QMRegionList>& regions) { m_regions = regions; }

    // Same host and port text, exactly; names and regions do not matter.
    bool isSameServer(const SshServer& other) const;

private:
    QString m_host;
    QString m_port;
    double m_speed = 0.0;
    bool m_hostKeyChanged = false;
    std::optional<QString> m_name;
    std::optional<QMRegionList> m_regions;
};

using SshServerPtr = std::shared_ptr<SshServer>;
using SshServerList = QList<SshServerPtr>;

} // namespace qm
