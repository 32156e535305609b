#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace qm {

// Named notifications without sender or payload, delivered synchronously to every observer that is
// registered when the post happens. An observer is forgotten when it is destroyed, so nothing calls
// back into an object that is gone.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    static NotificationCenter& defaultCenter();

    void addObserver(QObject* observer, const QString& name, Handler handler);
    void removeObserver(QObject* observer, const QString& name);
    void removeObserver(QObject* observer);
    void post(const QString& name);
    int observerCount(const QString& name) const;

private:
    struct Entry {
        quint64 id;
        QPointer<QObject> observer;
        Handler handler;
    };
    void forget(QObject* observer);

    QHash<QString, QList<Entry>> m_entries;
    QHash<QObject*, QMetaObject::Connection> m_watched;
    quint64 m_nextId = 1;
};

} // namespace qm
