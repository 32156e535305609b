#pragma once

#include "directory/ServerInfo.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qm {

class ServerInfoParser;

// Parses an answer one slice per event-loop turn, so that signals, timers and input are served
// while a large answer is read.
class ServerInfoParseTask : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ServerInfoParseResult&)>;

    ServerInfoParseTask(const QByteArray& body, Done done, QObject* parent = nullptr);
    ~ServerInfoParseTask() override;

    // The first slice runs on the next turn of the event loop, never inside this call.
    void start();
    // No more slices and no callback.
    void cancel();
    int slices() const { return m_slices; }

private:
    void step();

    std::unique_ptr<ServerInfoParser> m_parser;
    Done m_done;
    int m_slices = 0;
    bool m_cancelled = false;
};

} // namespace qm
