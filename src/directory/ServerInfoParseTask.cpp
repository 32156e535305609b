/*
 * Runs a ServerInfoParser in zero-delay timer slices on this object's event loop, re-arming after
 * each unfinished slice and handing the result to the callback once; cancel() stops both.
 */
#include "directory/ServerInfoParseTask.h"

#include "directory/ServerInfoParser.h"

#include <QTimer>

namespace qm {

ServerInfoParseTask::ServerInfoParseTask(const QByteArray& body, Done done, QObject* parent)
    : QObject(parent)
    , m_parser(std::make_unique<ServerInfoParser>(body))
    , m_done(std::move(done))
{
}

ServerInfoParseTask::~ServerInfoParseTask() = default;

void ServerInfoParseTask::start()
{
    QTimer::singleShot(0, this, &ServerInfoParseTask::step);
}

void ServerInfoParseTask::cancel()
{
    m_cancelled = true;
    m_done = nullptr;
}

void ServerInfoParseTask::step()
{
    if (m_cancelled) {
        return;
    }
    ++m_slices;
    if (!m_parser->parseSome()) {
        QTimer::singleShot(0, this, &ServerInfoParseTask::step);
        return;
    }
    // The callback is taken out and nulled before the call, so it runs at most once, even if it
    // calls start() again.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done) {
        done(m_parser->result());
    }
}

} // namespace qm
