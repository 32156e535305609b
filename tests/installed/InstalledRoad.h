#pragma once

// What the installed program's road needs on any Wayland desktop (tests/support/on-sway, on-gnome,
// on-kwin): tools run as the session's user, the program's children, the tray item's menu over the
// session bus, and a fixture with the local service, the deployment file and the program's start.
#include "support/LocalService.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qm::test {

struct Run {
    bool ok = false;
    QByteArray out;
};

Run run(const QString& program, const QStringList& args, int timeoutMs = 20000);
// The session belongs to QM_WAYLAND_USER when the test runs as root (the compositors refuse root
// or should not have it).
QStringList asSessionUser(const QStringList& command);
Run runAsSessionUser(const QStringList& command, int timeoutMs = 20000);

// Two pictures (PNG or the like) of the same view: at most a few per cent of their pixels differ.
bool sameView(const QByteArray& a, const QByteArray& b);
void figure(const char* what, qint64 ms);
// A child of pid whose command starts with a path containing exeNamePart, or 0.
qint64 childRunning(qint64 pid, const QByteArray& exeNamePart);

// The tray item's menu over the session bus, as the tray host sees it.
QJsonArray trayMenuLayout(QString* service, QString* menuPath);
bool clickTrayMenuItem(const QString& label);
bool trayMenuItemEnabled(const QString& label);

// The local service, a resource directory with the installed tool launchers, Debian's Chromium (or
// a stand-in) and a deployment file, all the session user's; and the program started as that user.
class InstalledRoad : public QObject {
    Q_OBJECT
public:
    explicit InstalledRoad(const QByteArray& directory);

protected:
    QTemporaryDir m_dir;
    LocalService m_service{LocalService::Options{1, 1, 0, {}}};
    QByteArray m_directory;
    QString m_exe;
    bool m_chromium = false;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // For initTestCase, once the test knows it can run: m_exe set, the session there.
    void prepare();
    QProcessEnvironment appEnvironment() const;
    bool startApp(QProcess& app, const QString& activationToken = QString()) const;
    QString logText() const;
    bool startPageSeen() const;
    // Whether the program's proxy port carries to the service, asked as the session's user.
    bool forwardWorks() const;
};

} // namespace qm::test
