#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace qm {

// One running instance per user session: a lock file in the runtime directory says who runs, a local
// socket beside it carries a later launch's request to come forward. A lock left by a process that
// no longer runs is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { Primary, Secondary };

    // dir: where the lock and the socket live; empty means $XDG_RUNTIME_DIR (Qt's runtime location).
    explicit SingleInstance(const QString& dir = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Primary: this process holds the lock and listens. Secondary: another live instance holds it and
    // has been asked to come forward. When the lock cannot be used at all, runs as Primary alone.
    Role claim();
    QString lockPath() const { return m_dir + QStringLiteral("/quillmere.lock"); }
    QString socketPath() const { return m_dir + QStringLiteral("/quillmere.socket"); }

Q_SIGNALS:
    // A later launch asked this instance to bring its window forward. token: the activation token
    // the desktop gave that launch (XDG_ACTIVATION_TOKEN on Wayland), empty when it had none.
    void activationRequested(const QString& token);

private:
    bool listen();
    bool askPrimary();
    static QByteArray raiseRequest();

    QString m_dir;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace qm
