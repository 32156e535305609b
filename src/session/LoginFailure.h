#pragma once

#include "platform/AlertDetails.h"

#include <QMetaType>
#include <QString>

namespace qm {

// Why a first login ended before its tunnel was up, as far as the session knows it.
struct LoginFailure {
    enum class Kind {
        Refused,     // the id or the password was not accepted
        Unreachable, // no relay could be reached; `cause` says why when it is known
    };
    Kind kind = Kind::Unreachable;
    AlertCause cause = AlertCause::Unknown;
    // The cause's arguments: the missing program and its package, or the taken port.
    QString argument = {};
    QString package = {};
};

} // namespace qm

Q_DECLARE_METATYPE(qm::LoginFailure)
