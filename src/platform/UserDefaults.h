#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qm {

// The plain saved settings ("quillmere.login", "quillmere.region"). The password never comes here:
// it lives in the keyring (PasswordStore).
//
// The file is read on first use (after the logger has started, so that what happens is logged).
// A file that cannot be read or is not a settings file is set aside as
// "<name>.unreadable-<UTC time>" and the settings start empty; it is never overwritten. Writes
// replace the file whole (written beside it, then renamed), so a crash never leaves half a file.
class UserDefaults {
public:
    // An empty path means the user's standard settings file.
    explicit UserDefaults(const QString& filePath = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<QString> stringForKey(const QString& key) const;
    // Storing nothing removes the key.
    void setString(const QString& key, const std::optional<QString>& value);
    bool synchronize();
    QString fileName() const { return m_path; }

    // A settings file larger than this is not ours.
    static constexpr qint64 kMaxFileSize = 256 * 1024;

private:
    void load() const;
    bool write();

    QString m_path;
    mutable bool m_loaded = false;
    mutable bool m_writable = true; // false when an unreadable file could not be set aside
    mutable QVariantMap m_values;
    bool m_dirty = false;
};

} // namespace qm
