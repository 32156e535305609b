/*
 * Small file, log and process helpers for tests, each reporting failure through its return value
 * instead of throwing.
 */
#include "support/TestFiles.h"

#include "support/TestEnv.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>

namespace qm::test {

bool writeTestFile(const QString& path, const QByteArray& text, bool executable)
{
    QFile f(path);
    // A short write counts as failure.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        return false;
    }
    f.close();
    // Adds the owner's execute bit and keeps the other permission bits.
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray readTestFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList logLines(const QString& needle)
{
    QStringList out;
    for (const QString& line : logText().split(QLatin1Char('\n'))) {
        if (line.contains(needle)) {
            out << line;
        }
    }
    return out;
}

QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty()) {
                // A line that fails to parse still adds an empty object.
                out << QJsonDocument::fromJson(line).object();
            }
        }
    }
    return out;
}

bool processGone(qint64 pid)
{
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only tests whether the process exists; ESRCH means it does not. Other errors go on
    // to the /proc check.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    // "pid (name) S ...": the state follows the last parenthesis.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // lastIndexOf copes with a ')' in the name. For "123 (a b) Z …" the 'Z' sits two places after
    // the last ')', so a zombie counts as gone; an unreadable stat file also counts as gone.
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
}

} // namespace qm::test
