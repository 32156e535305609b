/*
 * Turns the count of losses in a row into an action; with a limit of 5, losses 1–3 reconnect now,
 * 4–5 wait, and 6 stops.
 */
#include "session/ReconnectionRule.h"

namespace qm {

ReconnectionRule::ReconnectionRule(int maxRetries)
    : m_maxRetries(maxRetries)
{
}

ReconnectionRule::Action ReconnectionRule::after(int attempt) const
{
    if (attempt > m_maxRetries) {
        return Action::Stop;
    }
    return attempt >= 4 ? Action::AfterInterval : Action::Now;
}

} // namespace qm
