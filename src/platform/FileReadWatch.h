#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace qm {

// Tells when some process has opened a file for reading and closed it again (inotify), e.g. a
// browser that has read a page handed to it.
class FileReadWatch : public QObject {
    Q_OBJECT
public:
    explicit FileReadWatch(const QString& path, QObject* parent = nullptr);
    ~FileReadWatch() override;
    bool isWatching() const { return m_fd >= 0; }

Q_SIGNALS:
    void readDone();

private:
    void drain();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qm
