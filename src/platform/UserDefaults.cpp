/*
 * Keeps string settings in memory and saves them to an INI file. load() runs once, from the first
 * accessor; it checks the file and then either copies every key into m_values or renames the file
 * aside. setString marks the map dirty; synchronize() or the destructor writes the whole map
 * through a scratch file and replaces the target with QSaveFile, leaving it owner-only. When an
 * unreadable file could not be moved aside, m_writable stays false and no write happens.
 */
#include "platform/UserDefaults.h"

#include "platform/QMLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace qm {

namespace {
QString standardPath()
{
    // Built only to learn the path of Qt's user-scope INI file for this organization and
    // application; nothing is read here.
    const QSettings standard(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                             QStringLiteral("Quillmere"));
    return standard.fileName();
}

// Why the file cannot serve as our settings, or empty when it can.
QString unreadableBecause(const QString& path)
{
    const QFileInfo info(path);
    // Cheap checks come first: type and size before reading, bytes before parsing; the first
    // reason found is returned.
    if (!info.isFile()) {
        return QStringLiteral("it is not a regular file");
    }
    if (info.size() > UserDefaults::kMaxFileSize) {
        return QStringLiteral("it is larger than %1 bytes").arg(UserDefaults::kMaxFileSize);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return file.errorString();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return file.errorString();
    }
    if (bytes.contains('\0')) {
        return QStringLiteral("it holds NUL bytes");
    }
    // Stateless, so a multi-byte sequence cut off at the end of the file counts as an error rather
    // than being held for a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    Q_UNUSED(text)
    if (utf8.hasError()) {
        return QStringLiteral("it is not UTF-8 text");
    }
    // Parsed only after the bytes passed; a parse error is the last reason checked.
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return QStringLiteral("it is not in the settings format");
    }
    return {};
}
} // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : m_path(filePath.isEmpty() ? standardPath() : filePath)
{
}

UserDefaults::~UserDefaults()
{
    // Unsaved changes are written on destruction; whether that worked is not reported.
    if (m_dirty) {
        write();
    }
}

void UserDefaults::load() const
{
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    // Nothing there, not even a dangling link: the settings start empty and nothing is set aside.
    // A dangling link fails isFile() below and is moved aside.
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink()) {
        return;
    }
    const QString why = unreadableBecause(m_path);
    if (why.isEmpty()) {
        const QSettings settings(m_path, QSettings::IniFormat);
        // Keys in groups come back as "group/key" and are stored flat; setValue in write() turns
        // them back into groups.
        for (const QString& key : settings.allKeys()) {
            m_values.insert(key, settings.value(key));
        }
        return;
    }
    // Never overwrite what we could not read: it may be the user's, or worth a look.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".unreadable-") + stamp;
    // The stamp is UTC as yyyyMMdd-HHmmss; if that name is taken, "-2", "-3" and so on are
    // appended. isSymLink covers a dangling link, which exists() misses.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = m_path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (QFile::rename(m_path, aside)) {
        QM_LOG_AS("UserDefaults", QStringLiteral("The settings file ") + m_path +
                                      QStringLiteral(" could not be read (") + why +
                                      QStringLiteral("); it was set aside as ") + aside +
                                      QStringLiteral(" and the settings start empty."));
    } else {
        // The file stays where it was and the settings are empty; write() now refuses, so the file
        // is never replaced.
        m_writable = false;
        QM_LOG_AS("UserDefaults", QStringLiteral("The settings file ") + m_path +
                                      QStringLiteral(" could not be read (") + why +
                                      QStringLiteral(") nor set aside; the settings start empty and will not be "
                                                     "saved over it."));
    }
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    load();
    const auto it = m_values.constFind(key);
    // A stored invalid value reads as absent.
    if (it == m_values.constEnd() || !it->isValid()) {
        return std::nullopt;
    }
    return it->toString();
}

void UserDefaults::setString(const QString& key, const std::optional<QString>& value)
{
    load();
    if (value) {
        m_values.insert(key, *value);
    } else {
        m_values.remove(key);
    }
    // Marked dirty even when the value did not change.
    m_dirty = true;
}

bool UserDefaults::synchronize()
{
    load();
    if (!m_dirty) {
        // Nothing to save: reports only whether saving is possible, without touching the disk.
        return m_writable;
    }
    return write();
}

bool UserDefaults::write()
{
    if (!m_writable) {
        return false;
    }
    // QSettings writes the text into a scratch file; the real file is then replaced whole.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return false;
    }
    const QString scratchFile = scratch.filePath(QStringLiteral("settings.ini"));
    {
        // Scoped so the QSettings object is finished with the scratch file before it is read back
        // below.
        QSettings text(scratchFile, QSettings::IniFormat);
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
            text.setValue(it.key(), it.value());
        }
        text.sync();
        if (text.status() != QSettings::NoError) {
            return false;
        }
    }
    QFile written(scratchFile);
    if (!written.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = written.readAll();
    // The result is not checked; a directory that cannot be made shows up as a failed open below.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile out(m_path);
    // QSaveFile writes beside the target and renames only on commit. Any failure keeps the old
    // file and leaves m_dirty set, so a later synchronize() tries again.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        return false;
    }
    // Narrowed to owner read and write after the rename.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    m_dirty = false;
    return true;
}

} // namespace qm
