/*
 * Prepares and reads the private settings directory the tunnel and copy tools run in.
 * prepareDirectory makes it owner-only, apply points a child at it through PUTTYDIR, pinFor finds
 * a relay's pinned fingerprint, and cachedHostKeys reads back which keys the tools stored for a
 * host and port.
 */
#include "platform/ToolProfile.h"

#include "platform/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

QString ToolProfile::prepareDirectory(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    // The 0700 mode only applies to a new directory; an existing one (EEXIST) goes on to the
    // checks below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return QStringLiteral("Can not create %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st {};
    // lstat does not follow a symlink, so a link at `dir` fails the S_ISDIR test.
    if (::lstat(path.constData(), &st) != 0) {
        return QStringLiteral("Can not read %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is not a directory of this user").arg(dir);
    }
    // Only group or other bits lead to chmod: 0755 has 055 set and becomes 0700, while 0700 is
    // left as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        return QStringLiteral("Can not narrow %1 to mode 0700: %2")
            .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {};
}

void ToolProfile::apply(ChildProcess& child, const QString& dir)
{
    child.setEnvironmentVariable(QStringLiteral("PUTTYDIR"), dir);
}

QString ToolProfile::pinFor(const ToolPaths& tools, const QString& host)
{
    // "Relay.Example.Org." becomes "relay.example.org", so it matches the lower-case keys of
    // hostKeys.
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    return tools.hostKeys.value(name);
}

QString ToolProfile::cachedHostKeys(const QString& dir, const QString& host, const QString& port)
{
    // PuTTY's cache on Unix: one "TYPE@PORT:HOST KEY" line per key.
    QFile cache(dir + QStringLiteral("/sshhostkeys"));
    if (!cache.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Port "22" and host "Relay" give "@22:relay"; a line matches when the part before its first
    // space ends with this.
    const QString wanted = QLatin1Char('@') + port + QLatin1Char(':') + host.toLower();
    QStringList keys;
    while (!cache.atEnd()) {
        const QString line = QString::fromUtf8(cache.readLine(64 * 1024)).trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0 && line.left(space).toLower().endsWith(wanted)) {
            keys << line;
        }
    }
    // Sorted, so the same set of keys gives the same string whatever their order in the file.
    keys.sort();
    return keys.join(QLatin1Char('\n'));
}

} // namespace qm
