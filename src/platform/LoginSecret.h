#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace qm {

// The password of one login, held once. The session owns it for the run; each tool start reads it
// through a shared handle, so forgetting it here means no later start can hand it to a tool.
class LoginSecret {
public:
    explicit LoginSecret(const QString& text);
    ~LoginSecret();
    LoginSecret(const LoginSecret&) = delete;
    LoginSecret& operator=(const LoginSecret&) = delete;

    // A handle to a new secret; the callers that start their tools with a plain text use it.
    static std::shared_ptr<LoginSecret> make(const QString& text);

    // What a tool start hands over; the copy shares the secret's buffer and is wiped with it.
    QByteArray bytes() const { return m_bytes; }
    bool isForgotten() const { return m_forgotten; }
    // Wipes the bytes; every holder of the handle sees a forgotten secret from now on.
    void forget();

private:
    QByteArray m_bytes;
    bool m_forgotten = false;
};

using LoginSecretPtr = std::shared_ptr<LoginSecret>;

} // namespace qm
