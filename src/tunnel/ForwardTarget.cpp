/*
 * Checks that the recorded /proc descriptor still links to the recorded listener; with none
 * recorded, the forward counts as held.
 */
#include "tunnel/ForwardTarget.h"

#include <unistd.h>

namespace qm {

bool ForwardTarget::isStillHeld() const
{
    if (listenerFd.isEmpty()) {
        return true;
    }
    char buf[64];
    const ssize_t n = ::readlink(listenerFd.constData(), buf, sizeof buf);
    return n > 0 && QByteArray(buf, n) == listenerLink;
}

} // namespace qm
