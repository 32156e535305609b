/*
 * Keeps the saved login id and region in the settings file and the password in the keyring,
 * through the `UserDefaults` and `PasswordStore` it is given. readPassword passes the keyring's
 * answer on with a flag telling whether it answered. save writes the settings first and
 * synchronises them. It then either writes to the keyring or defers the callback to the event
 * loop. Either way, `then` runs after both stores have been dealt with.
 */
#include "session/LoginSettings.h"

#include "platform/PasswordStore.h"
#include "platform/QMLogger.h"
#include "platform/UserDefaults.h"

#include <QTimer>

namespace qm {

LoginSettings::LoginSettings(UserDefaults* defaults, PasswordStore* passwords)
    : m_defaults(defaults)
    , m_passwords(passwords)
{
}

std::optional<QString> LoginSettings::savedLogin() const
{
    return m_defaults->stringForKey(LOGIN_KEY);
}

std::optional<QString> LoginSettings::savedRegion() const
{
    return m_defaults->stringForKey(REGION_KEY);
}

void LoginSettings::readPassword(std::function<void(std::optional<QString>, bool)> done)
{
    // A non-empty error means the keyring did not answer, so `done` gets false and the caller must
    // not treat `saved` as what is stored.
    m_passwords->read([done](std::optional<QString> saved, QString error) {
        if (!error.isEmpty()) {
            QM_LOG_AS("applicationDidFinishLaunching",
                      QStringLiteral("The saved password could not be read: ") + error);
        }
        done(saved, error.isEmpty());
    });
}

void LoginSettings::save(const Values& values, std::function<void()> then)
{
    UserDefaults& defaults = *m_defaults;
    std::optional<QString> password;
    if (values.save) {
        defaults.setString(LOGIN_KEY, values.loginId);
        // A region of nothing leaves the stored one untouched rather than clearing it.
        if (values.region) {
            defaults.setString(REGION_KEY, *values.region);
        }
        // This may be nothing, which skips the keyring write below and keeps the stored password.
        password = values.password;
    } else {
        defaults.setString(LOGIN_KEY, QString());
        defaults.setString(REGION_KEY, QString());
        // An empty password, not nothing, so the keyring write below still runs; its failure is
        // logged as a removal.
        password = QString();
    }
    if (!defaults.synchronize()) {
        QM_LOG_AS("terminateTasks", QStringLiteral("The settings could not be written to ") + defaults.fileName());
    }
    if (!password) {
        // As after a keyring write: the caller's shut-down goes on first.
        QTimer::singleShot(0, then);
        return;
    }
    // Copied into the lambda so that the log can tell a failed save from a failed removal after
    // `values` is gone.
    const bool save = values.save;
    m_passwords->write(*password, [then, save](bool ok, const QString& error) {
        if (!ok) {
            QM_LOG_AS("terminateTasks", (save ? QStringLiteral("The password was not saved: no keyring answered (")
                                              : QStringLiteral("The saved password could not be removed (")) +
                                            error + QStringLiteral(")."));
        }
        then();
    });
}

} // namespace qm
