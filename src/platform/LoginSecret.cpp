#include "platform/LoginSecret.h"

#include <cstring>

namespace qm {

LoginSecret::LoginSecret(const QString& text)
    : m_bytes(text.toUtf8())
{
}

LoginSecret::~LoginSecret()
{
    forget();
}

std::shared_ptr<LoginSecret> LoginSecret::make(const QString& text)
{
    return std::make_shared<LoginSecret>(text);
}

void LoginSecret::forget()
{
    // Only bytes no copy shares can be wiped in place; a shared copy would be detached, not wiped.
    if (m_bytes.isDetached() && !m_bytes.isEmpty()) {
        explicit_bzero(m_bytes.data(), size_t(m_bytes.size()));
    }
    m_bytes.clear();
    m_forgotten = true;
}

} // namespace qm
