#include "platform/UserDefaults.h"

namespace qm {

UserDefaults::UserDefaults(const QString& filePath)
    : m_settings(filePath.isEmpty()
                     ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                   QStringLiteral("Quillmere"), QStringLiteral("Quillmere"))
                     : std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid()) {
        return std::nullopt;
    }
    return v.toString();
}

void UserDefaults::setString(const QString& key, const std::optional<QString>& value)
{
    if (value) {
        m_settings->setValue(key, *value);
    } else {
        m_settings->remove(key);
    }
}

bool UserDefaults::synchronize()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString UserDefaults::fileName() const
{
    return m_settings->fileName();
}

} // namespace qm
