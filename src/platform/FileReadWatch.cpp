/*
 * Watches one path with inotify for IN_CLOSE_NOWRITE and emits readDone() once per drained batch
 * of events. If inotify or the watch cannot be set up, m_fd stays -1, no notifier exists and no
 * signal ever comes.
 */
#include "platform/FileReadWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

namespace qm {

FileReadWatch::FileReadWatch(const QString& path, QObject* parent)
    : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        return;
    }
    if (::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_CLOSE_NOWRITE) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FileReadWatch::drain);
}

FileReadWatch::~FileReadWatch()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void FileReadWatch::drain()
{
    alignas(struct inotify_event) char buffer[4096];
    bool closed = false;
    // Reads until the non-blocking descriptor is empty, so several closes queued together produce
    // a single readDone().
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            closed = closed || (event->mask & IN_CLOSE_NOWRITE) != 0;
            // Each record is the fixed header plus len bytes of name, so this steps to the next
            // record.
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
    }
    if (closed) {
        Q_EMIT readDone();
    }
}

} // namespace qm
