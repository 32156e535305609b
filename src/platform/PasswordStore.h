#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// The saved password, in the desktop keyring (Secret Service) under "quillmere.password".
// Where no keyring answers, nothing is saved; callers log that. Every job has a time-out so a
// keyring that never answers cannot hold up start-up or shut-down.
class PasswordStore : public QObject {
    Q_OBJECT
public:
    static inline const QString KEY = QStringLiteral("quillmere.password");

    explicit PasswordStore(QObject* parent = nullptr, int timeoutMs = 5000);

    // Calls back with the saved password, or nothing (none saved or no keyring) and an error text.
    void read(std::function<void(std::optional<QString> value, QString error)> done);
    // An empty value removes the saved password.
    void write(const QString& value, std::function<void(bool ok, QString error)> done);

private:
    int m_timeoutMs;
};

} // namespace qm
