/*
 * Finds out whether a display can be opened by connecting once to the Wayland socket or the X
 * server and closing again. check takes the platform named in QT_QPA_PLATFORM and lets platforms
 * that need no display server through untested. Otherwise it tries Wayland unless xcb is forced,
 * then X11 unless Wayland is forced. A failure returns a one-line reason quoting the display
 * variable.
 */
#include "app/DisplayProbe.h"

#include <QFile>
#include <QStandardPaths>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace qm {

namespace {

bool waylandReachable()
{
    const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty()) {
        return false;
    }
    // A relative name such as "wayland-0" is resolved in the user's runtime directory.
    const QString path =
        name.startsWith(QLatin1Char('/'))
            ? name
            : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    // sun_path must hold the path and its terminating zero; addr is zero-filled, so the memcpy
    // leaves the terminator in place, and a longer path counts as unreachable.
    if (native.size() >= int(sizeof(addr.sun_path))) {
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Reachable only if a compositor accepts the connection; the socket is closed either way.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

bool x11Reachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    // The same connection (with authorisation) the xcb plugin will make.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection) {
        xcb_disconnect(connection);
    }
    return ok;
}

} // namespace

DisplayProbe::Result DisplayProbe::check()
{
    // Only the part before the first colon counts: "xcb:foo" gives "xcb", and "wayland-egl" passes
    // the "wayland" prefix test.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    // Platforms that need no display server (offscreen, minimal, vnc, eglfs ...) are the user's call.
    if (!platform.isEmpty() && platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) {
        return {true, QString()};
    }
    // With no platform set, Wayland is tried first and X11 after it.
    if (platform != QLatin1String("xcb") && waylandReachable()) {
        return {true, QString()};
    }
    // A forced Wayland platform never falls back to X11.
    if (platform.startsWith(QLatin1String("wayland"))) {
        return {false,
                QStringLiteral("cannot open the Wayland display \"%1\"").arg(qEnvironmentVariable("WAYLAND_DISPLAY"))};
    }
    if (x11Reachable()) {
        return {true, QString()};
    }
    // Both variables empty means there is no display at all, as opposed to one that did not
    // answer.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return {false, QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set")};
    }
    return {false, QStringLiteral("cannot open the display \"%1\"").arg(qEnvironmentVariable("DISPLAY"))};
}

} // namespace qm
