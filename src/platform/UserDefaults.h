#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

// The plain saved settings ("quillmere.login", "quillmere.region"). The password never comes here:
// it lives in the keyring (PasswordStore).
class UserDefaults {
public:
    // An empty path means the user's standard settings file.
    explicit UserDefaults(const QString& filePath = {});

    std::optional<QString> stringForKey(const QString& key) const;
    // Storing nothing removes the key.
    void setString(const QString& key, const std::optional<QString>& value);
    bool synchronize();
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace qm
