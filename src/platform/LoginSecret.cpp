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
    // bytes() hands out copies that share this buffer: it is wiped in place (data() would detach
    // and wipe a fresh copy instead), so a copy someone still holds reads zeros too.
    if (!m_bytes.isEmpty()) {
        explicit_bzero(const_cast<char*>(m_bytes.constData()), size_t(m_bytes.size()));
    }
    m_bytes.clear();
    m_forgotten = true;
}

} // namespace qm
