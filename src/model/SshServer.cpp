/*
 * Constructs relay servers and compares them. The two-argument form names a server after its host.
 * The two- and three-argument forms leave regions absent rather than an empty list, so regions()
 * then returns nullopt.
 */
#include "model/SshServer.h"

namespace qm {

SshServer::SshServer(const QString& host, const QString& port, const QString& name, const QMRegionList& regions)
    : m_host(host)
    , m_port(port)
    , m_name(name)
    , m_regions(regions)
{
}

SshServer::SshServer(const QString& host, const QString& port, const QString& name)
    : m_host(host)
    , m_port(port)
    , m_name(name)
{
}

SshServer::SshServer(const QString& host, const QString& port)
    : m_host(host)
    , m_port(port)
    , m_name(host)
{
}

bool SshServer::isSameServer(const SshServer& other) const
{
    return m_host == other.m_host && m_port == other.m_port;
}

} // namespace qm
