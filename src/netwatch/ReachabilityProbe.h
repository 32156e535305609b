#pragma once

#include <QObject>

#include <functional>

namespace qm {

// One reachability question, answered later on the calling thread; never blocks.
class ReachabilityProbe : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(bool reachable)>;

    using QObject::QObject;
    // Calls `answer` exactly once, unless the probe is destroyed first.
    virtual void probe(Answer answer) = 0;
};

} // namespace qm
