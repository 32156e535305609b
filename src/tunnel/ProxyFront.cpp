/*
 * The GUI-thread handle on the proxy front. It binds the listening socket itself and hands the
 * descriptor to a ProxyFrontWorker running on a thread of its own. Almost every call is queued to
 * the worker, so the calls run on the worker thread in the order they were made. bufferedBytes and
 * connectionCount block until the worker answers and give 0 when the thread is not running.
 * traffic() reads the worker object directly.
 */
#include "tunnel/ProxyFront.h"

#include "platform/QMLogger.h"
#include "tunnel/ProxyFrontWorker.h"

#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

ProxyFront::ProxyFront(quint16 port, QObject* parent)
    : QObject(parent)
    , m_port(port)
{
    qRegisterMetaType<ForwardTarget>();
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("proxy front"));
    // Created without a parent, as moveToThread requires. It is later freed through the thread's
    // finished signal or, if the thread never ran, by the destructor.
    m_worker = new ProxyFrontWorker(m_waitMs);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &ProxyFrontWorker::stateLine, this, [](const QString& line) { QM_LOG_AS("ProxyFront", line); });
    connect(m_worker, &ProxyFrontWorker::tunnelSilent, this, &ProxyFront::tunnelSilent);
    connect(m_worker, &ProxyFrontWorker::drained, this, &ProxyFront::drained);
}

// A running worker shuts down on its own thread first, the blocking call waiting for it; the
// worker is then deleted through deleteLater when the thread finishes.
ProxyFront::~ProxyFront()
{
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::shutDown, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    } else {
        delete m_worker;
    }
}

void ProxyFront::setOwnUid(uint uid)
{
    m_worker->setOwnUid(uid);
}

bool ProxyFront::listen()
{
    if (m_listening) {
        return true;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Lets a restarted app bind while the last run's connections linger in TIME_WAIT; a live
    // listener still keeps the port from us.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is read before close() so the message describes the failed bind or listen.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    // For port 0, this yields the port the kernel chose.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
    // The wait is passed on just before start, so a setWaitMs made before listen() reaches the
    // worker.
    m_worker->setWaitMs(m_waitMs);
    m_thread->start();
    ProxyFrontWorker* worker = m_worker;
    // The fd is adopted on the worker thread, after the thread has started.
    QMetaObject::invokeMethod(
        m_worker, [worker, fd] { worker->adopt(fd); }, Qt::QueuedConnection);
    m_listening = true;
    return true;
}

void ProxyFront::setTarget(const ForwardTarget& target)
{
    // The worker pointer is captured by value, so the queued lambda does not reach through this
    // object.
    ProxyFrontWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, target] { worker->setTarget(target); }, Qt::QueuedConnection);
}

void ProxyFront::withdrawTarget()
{
    QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::withdrawTarget, Qt::QueuedConnection);
}

void ProxyFront::endTunnel(quint16 port)
{
    ProxyFrontWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, port] { worker->endTunnel(port); }, Qt::QueuedConnection);
}

void ProxyFront::setDrainMs(int milliseconds)
{
    ProxyFrontWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, milliseconds] { worker->setDrainMs(milliseconds); }, Qt::QueuedConnection);
}

void ProxyFront::expectTunnel()
{
    QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::expectTunnel, Qt::QueuedConnection);
}

void ProxyFront::closeWaiting()
{
    QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::closeWaiting, Qt::QueuedConnection);
}

void ProxyFront::checkTunnel()
{
    QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::checkTunnel, Qt::QueuedConnection);
}

// Read directly from the worker without a queued call.
const TrafficMeter& ProxyFront::traffic() const
{
    return m_worker->traffic();
}

qint64 ProxyFront::bufferedBytes() const
{
    qint64 n = 0;
    // Before listen() the thread is not running and no call is made, so the result stays 0.
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::bufferedBytes, Qt::BlockingQueuedConnection, &n);
    }
    return n;
}

int ProxyFront::connectionCount() const
{
    int n = 0;
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(m_worker, &ProxyFrontWorker::connectionCount, Qt::BlockingQueuedConnection, &n);
    }
    return n;
}

} // namespace qm
