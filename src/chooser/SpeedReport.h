#pragma once

#include "model/SshServer.h"

#include <QByteArray>
#include <QString>

namespace qm {

// The form body of the speed report: "qmid=ID&servers[0][ip]=HOST&servers[0][port]=PORT&
// servers[0][speed]=SPEED&..." in list order. Values are percent-encoded so that a host or id
// holding '&', '=' or a space cannot split or change the parameter list; keys stay as they are.
class SpeedReport {
public:
    static QByteArray body(const QString& id, const SshServerList& servers);
    static QByteArray contentType() { return QByteArrayLiteral("application/x-www-form-urlencoded"); }
};

} // namespace qm
