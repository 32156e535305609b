/*
 * Settles which D-Bus session bus the process uses by setting DBUS_SESSION_BUS_ADDRESS. A value
 * already set stays. Otherwise the bus socket in the runtime directory is used if this user owns
 * it, and failing that the address is set to disabled.
 */
#include "platform/SessionBus.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {
constexpr char Variable[] = "DBUS_SESSION_BUS_ADDRESS";
} // namespace

SessionBus::Choice SessionBus::settle()
{
    if (!qEnvironmentVariableIsEmpty(Variable)) {
        return Choice::FromEnvironment;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray socket = QFile::encodeName(runtime + QStringLiteral("/bus"));
        struct stat info {};
        // The owner check keeps the process off a bus socket that belongs to another user.
        if (::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) {
            qputenv(Variable, "unix:path=" + socket);
            return Choice::UserBus;
        }
    }
    qputenv(Variable, "disabled:");
    return Choice::Disabled;
}

QString SessionBus::describe(Choice choice)
{
    switch (choice) {
    case Choice::FromEnvironment:
        return {};
    case Choice::UserBus:
        // mid(10) drops the 10-character "unix:path=" prefix that settle() wrote.
        return QStringLiteral("No session bus was named: the user's bus at ") + qEnvironmentVariable(Variable).mid(10) +
               QStringLiteral(" is used.");
    case Choice::Disabled:
        return QStringLiteral("No session bus: desktop notices and the saved password are not available in this run.");
    }
    return {};
}

} // namespace qm
