/*
 * Helpers that drive the installed program in a real desktop session. They run commands with a
 * timeout, re-run them as the session's user through setpriv when QM_WAYLAND_USER is set, compare
 * screenshots, print timings, find child processes in /proc and read or click tray menu entries
 * over the session bus with busctl. InstalledRoad::prepare starts a local test service, fills a
 * resource directory with a browser, the copied tools, the CA file and a service.ini pointing at
 * that service, and hands the files to the session user. startApp then launches the program with
 * home and XDG directories redirected into the test directory, so prepare must come first.
 */
#include "InstalledRoad.h"

#include "support/ScriptedTools.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <optional>

namespace qm::test {

// On timeout the process is killed and reaped and an empty Run is returned. ok needs a normal exit
// with code 0. Standard error goes to the test's own stderr, while standard output is captured.
Run run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardOutput()};
}

// Without QM_WAYLAND_USER the command runs as it is. Otherwise setpriv sets the real and effective
// uid and gid to that user with its groups, and "--" stops setpriv from reading the command's own
// options.
QStringList asSessionUser(const QStringList& command)
{
    const QString user = qEnvironmentVariable("QM_WAYLAND_USER");
    if (user.isEmpty()) {
        return command;
    }
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                       QStringLiteral("--init-groups"), QStringLiteral("--")} +
           command;
}

Run runAsSessionUser(const QStringList& command, int timeoutMs)
{
    const QStringList full = asSessionUser(command);
    // The first element is the program; the rest are its arguments.
    return run(full.first(), full.mid(1), timeoutMs);
}

// The status window's figures (time connected, bytes, throughput) change every second; an open menu
// covers far more.
bool sameView(const QByteArray& a, const QByteArray& b)
{
    // Both images are converted to one 32-bit format so pixels compare as plain integers, whatever
    // format they decoded to.
    const QImage x = QImage::fromData(a).convertToFormat(QImage::Format_RGB32);
    const QImage y = QImage::fromData(b).convertToFormat(QImage::Format_RGB32);
    // An image that fails to decode, or a size change, counts as a different view.
    if (x.isNull() || y.isNull() || x.size() != y.size()) {
        return false;
    }
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            differing += p[column] != q[column];
        }
    }
    // The views count as the same when fewer than 6 % of pixels differ; for 800×600, that is
    // 480000 pixels, up to 28799 differing pixels still pass.
    return differing * 100 < qint64(x.width()) * x.height() * 6;
}

void figure(const char* what, qint64 ms)
{
    // One line on stdout tagged with the desktop, tray host and scale, with sway and 1 when those
    // are unset; it is flushed at once so it is not held in a buffer.
    std::printf("figure: %s: %lld ms (desktop %s, tray host %s, scale %s)\n", what, static_cast<long long>(ms),
                qPrintable(qEnvironmentVariable("QM_DESKTOP", QStringLiteral("sway"))),
                qPrintable(qEnvironmentVariable("QM_TRAY_HOST")),
                qPrintable(qEnvironmentVariable("QM_WAYLAND_SCALE", QStringLiteral("1"))));
    std::fflush(stdout);
}

namespace {
// Direct children of pid, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    // Each thread's children file lists the pids that thread created, separated by blanks, so
    // every thread is read; the trailing blank explains the empty-piece check.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray& c : readTestFile(tasks.filePath(t) + QStringLiteral("/children")).split(' ')) {
            if (!c.trimmed().isEmpty()) {
                out << c.trimmed().toLongLong();
            }
        }
    }
    return out;
}

// A layout child in busctl's JSON is an object whose data is [id, properties, children]; the id is
// written through the pointer and the properties are returned.
QJsonObject itemProperties(const QJsonValue& child, int* id)
{
    const QJsonArray entry = child.toObject().value(QStringLiteral("data")).toArray();
    *id = entry.at(0).toInt();
    return entry.at(1).toObject();
}

// Each property is an object of type and data; the data becomes text, so a boolean reads as "true"
// or "false".
QString propertyText(const QJsonObject& props, const char* key)
{
    return props.value(QLatin1String(key)).toObject().value(QStringLiteral("data")).toVariant().toString();
}
} // namespace

qint64 childRunning(qint64 pid, const QByteArray& exeNamePart)
{
    for (const qint64 c : childrenOf(pid)) {
        // cmdline holds NUL-separated arguments; only the first one, the program path, is matched.
        // The first matching child wins, and 0 means none.
        if (readTestFile(QStringLiteral("/proc/%1/cmdline").arg(c)).split('\0').value(0).contains(exeNamePart)) {
            return c;
        }
    }
    return 0;
}

// Makes three busctl calls: list the registered status-notifier items from the watcher, read the
// Menu object path of the first item, then GetLayout with parent 0, depth 1 and no property
// filter. It returns the top-level entries, or an empty array when nothing is registered. service
// and menuPath are filled for a later Event call.
QJsonArray trayMenuLayout(QString* service, QString* menuPath)
{
    const Run items =
        runAsSessionUser({QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("--json=short"),
                          QStringLiteral("get-property"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                          QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                          QStringLiteral("RegisteredStatusNotifierItems")});
    const QJsonArray registered = QJsonDocument::fromJson(items.out).object().value(QStringLiteral("data")).toArray();
    if (registered.isEmpty()) {
        return {};
    }
    // "service/path" or "service" alone (then the path is the usual one).
    const QString item = registered.first().toString();
    const int slash = item.indexOf(QLatin1Char('/'));
    *service = slash < 0 ? item : item.left(slash);
    const QString itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    const Run menu = runAsSessionUser({QStringLiteral("busctl"), QStringLiteral("--user"),
                                       QStringLiteral("--json=short"), QStringLiteral("get-property"), *service,
                                       itemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    *menuPath = QJsonDocument::fromJson(menu.out).object().value(QStringLiteral("data")).toString();
    const Run layout = runAsSessionUser(
        {QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("--json=short"), QStringLiteral("call"),
         *service, *menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
         QStringLiteral("iias"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0")});
    // (revision, (id, properties, children)); each child is a variant holding (id, properties, children).
    const QJsonArray data = QJsonDocument::fromJson(layout.out).object().value(QStringLiteral("data")).toArray();
    // data[1] is the root as (id, properties, children), and index 2 holds its children.
    return data.at(1).toArray().at(2).toArray();
}

namespace {

// The tray menu's entry labelled `label` (its shortcut marker left out): its id and properties, and
// where the menu is served.
struct TrayMenuItem {
    QString service;
    QString menuPath;
    int id = 0;
    QJsonObject props;
};

// Labels are compared with every '&' removed, so "&Quit" matches "Quit". The first match is
// returned, and nullopt comes back when no entry matches or no tray item exists.
std::optional<TrayMenuItem> findTrayMenuItem(const QString& label)
{
    TrayMenuItem item;
    for (const QJsonValue child : trayMenuLayout(&item.service, &item.menuPath)) {
        item.props = itemProperties(child, &item.id);
        if (propertyText(item.props, "label").remove(QLatin1Char('&')) == label) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace

bool clickTrayMenuItem(const QString& label)
{
    const std::optional<TrayMenuItem> item = findTrayMenuItem(label);
    // Event takes the item id, the event name "clicked", a string variant holding nothing, and
    // timestamp 0; success means busctl exited with 0.
    return item && runAsSessionUser({QStringLiteral("busctl"), QStringLiteral("--user"), QStringLiteral("call"),
                                     item->service, item->menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                     QStringLiteral("Event"), QStringLiteral("isvu"), QString::number(item->id),
                                     QStringLiteral("clicked"), QStringLiteral("s"), QString(), QStringLiteral("0")})
                       .ok;
}

// False when the entry is missing; otherwise true unless "enabled" is present with any text but
// "true".
bool trayMenuItemEnabled(const QString& label)
{
    const std::optional<TrayMenuItem> item = findTrayMenuItem(label);
    // An absent "enabled" means enabled.
    return item && (!item->props.contains(QStringLiteral("enabled")) ||
                    propertyText(item->props, "enabled") == QLatin1String("true"));
}

InstalledRoad::InstalledRoad(const QByteArray& directory)
    : m_directory(directory)
{
}

// Each QVERIFY returns from prepare on failure and leaves every later step undone, so the test
// must stop at that point.
void InstalledRoad::prepare()
{
    QVERIFY2(QFileInfo(m_exe).isExecutable(), qPrintable(m_exe));
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.setDirectory(m_directory));

    // Installed, the launchers live under lib/quillmere; in a build tree, beside the executable.
    QString installedTools = QDir::cleanPath(QFileInfo(m_exe).absolutePath() + QStringLiteral("/../lib/quillmere"));
    // Falls back to the executable's own directory when lib/quillmere does not exist beside an
    // install prefix.
    if (!QFileInfo::exists(installedTools)) {
        installedTools = QFileInfo(m_exe).absolutePath();
    }
    const QString res = path(QStringLiteral("res"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
    // Debian's Chromium through the tests' launcher, which sends loopback through the proxy too.
    m_chromium = QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable();
    if (m_chromium) {
        const QString browserDir = res + QStringLiteral("/Chromium.app/Contents/MacOS");
        QVERIFY(QDir().mkpath(browserDir));
        // QFile::copy does not overwrite, so prepare needs a fresh resource directory each time.
        QVERIFY(QFile::copy(QStringLiteral(QM_SOURCE_DIR "/resources/launchers/Chromium-local"),
                            browserDir + QStringLiteral("/Chromium")));
    } else {
        QVERIFY(installFetchingBrowser(res));
    }
    for (const char* tool : {"radu", "zazi"}) {
        QVERIFY2(QFile::copy(installedTools + QLatin1Char('/') + QLatin1String(tool),
                             res + QLatin1Char('/') + QLatin1String(tool)),
                 tool);
    }
    // The service's CA beside it: the session's user cannot read the service's own directory.
    const QString ca = res + QStringLiteral("/ca.pem");
    QVERIFY(QFile::copy(m_service.caFile(), ca));
    QFile ini(res + QStringLiteral("/service.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Report, support and start page use plain HTTP on 127.0.0.1. Both directory hosts use the
    // HTTPS port via localhost, checked against the copied CA.
    const QString http = QStringLiteral("127.0.0.1:%1").arg(m_service.httpPort());
    ini.write(QStringLiteral("[service]\nserverInfoHostA=localhost:%1\nserverInfoHostB=localhost:%1\n"
                             "reportHost=%2\nsupportHost=%2\nstartPageHost=%2\nprobeHost=127.0.0.1\ncaFile=%3\n")
                  .arg(m_service.httpsPort())
                  .arg(http, ca)
                  .toUtf8());
    ini.close();
    // Everything the program reads or writes belongs to the session's user.
    const QString user = qEnvironmentVariable("QM_WAYLAND_USER");
    if (!user.isEmpty()) {
        // chown -R covers the whole test directory, including the home and the resources written
        // above.
        QVERIFY(run(QStringLiteral("chown"), {QStringLiteral("-R"), user + QLatin1Char(':'), m_dir.path()}).ok);
    }
}

QProcessEnvironment InstalledRoad::appEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The session's runtime directory, display and bus stay: they are the user's.
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), path(QStringLiteral("res")));
    env.insert(QStringLiteral("QM_FAKE_BROWSER_ARGS"), path(QStringLiteral("browser.args")));
    // Without QT_QPA_PLATFORM, Qt chooses the platform from the session itself.
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program finds Wayland by itself
    return env;
}

bool InstalledRoad::startApp(QProcess& app, const QString& activationToken) const
{
    QProcessEnvironment env = appEnvironment();
    // What a desktop's launcher hands the program it starts.
    if (!activationToken.isEmpty()) {
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
    }
    app.setProcessEnvironment(env);
    // Output and errors are merged into one channel, and the working directory is the redirected
    // home.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setWorkingDirectory(path(QStringLiteral("home")));
    const QStringList command = asSessionUser({m_exe});
    app.start(command.first(), command.mid(1));
    // Reports only whether the process started, not whether it stays running.
    return app.waitForStarted();
}

QString InstalledRoad::logText() const
{
    // The program's log file inside the redirected XDG data directory; an absent file reads as
    // empty text.
    return QString::fromUtf8(readTestFile(path(QStringLiteral("home/.local/share/Quillmere/quillmere.log"))));
}

bool InstalledRoad::startPageSeen() const
{
    // True once the service has recorded a request for "/" whose raw query contains name=qmrelay.
    for (const QJsonObject& r : m_service.requests(QStringLiteral("/"))) {
        if (r.value(QStringLiteral("raw_query")).toString().contains(QStringLiteral("name=qmrelay"))) {
            return true;
        }
    }
    return false;
}

bool InstalledRoad::forwardWorks() const
{
    // As the app's own user: the app's proxy port serves no other account.
    return runAsSessionUser({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), QStringLiteral("--max-time"), QStringLiteral("2"),
                             QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:3333"),
                             m_service.httpBase() + QStringLiteral("/")},
                            5000)
        .ok;
}

} // namespace qm::test
