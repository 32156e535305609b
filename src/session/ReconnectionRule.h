#pragma once

namespace qm {

// What to do after the n-th loss in a row of a tunnel that had completed: the first three losses
// reconnect at once, the later ones after the retry interval, and past the limit nothing is tried.
class ReconnectionRule {
public:
    enum class Action { Now, AfterInterval, Stop };

    explicit ReconnectionRule(int maxRetries);
    Action after(int attempt) const;

private:
    int m_maxRetries;
};

} // namespace qm
