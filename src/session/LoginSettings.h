#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qm {

class PasswordStore;
class UserDefaults;

// The saved login: id and region in the settings file, the password in the keyring. A value the
// window never showed (directory still loading, keyring read failed or pending) is left as stored.
class LoginSettings {
public:
    static inline const QString LOGIN_KEY = QStringLiteral("quillmere.login");
    static inline const QString REGION_KEY = QStringLiteral("quillmere.region");

    struct Values {
        bool save = true;
        QString loginId;
        // Nothing: not known to the window, leave the stored value.
        std::optional<QString> password;
        std::optional<QString> region;
    };

    LoginSettings(UserDefaults* defaults, PasswordStore* passwords);

    std::optional<QString> savedLogin() const;
    std::optional<QString> savedRegion() const;
    // Calls back with the saved password (nothing when none is saved) and whether the keyring
    // answered; an unanswered read says nothing about what is stored.
    void readPassword(std::function<void(std::optional<QString> password, bool answered)> done);
    // With `save` off everything saved is removed: the user asked for that.
    void save(const Values& values, std::function<void()> then);

private:
    UserDefaults* m_defaults;
    PasswordStore* m_passwords;
};

} // namespace qm
