/*
 * Runs a Python HTTP(S) service for tests inside the object's own temporary directory and talks to
 * it only through files there. start() runs the stack/ca script for certificates, builds one
 * loopback listener argument per requested port of each kind, launches python3, then polls until
 * ports.json lists a port for every listener. The setters write override files under the state
 * directory (directory.xml, status/, trickle/), and requests() reads back requests.jsonl. Every
 * path derives from m_tmp, so the state directory stays the same for the object's whole life.
 */
#include "LocalService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

namespace {

// kStartTimeoutMs bounds the process start and, separately, the wait for ports.json, so a failing
// start() can take about twice that long.
constexpr int kStartTimeoutMs = 10000;
constexpr int kCaTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;

QString sourceDir()
{
    return QStringLiteral(QM_SOURCE_DIR);
}

QString python()
{
    // Prefers the fixed path and falls back to a PATH search; an empty result from findExecutable
    // becomes the "python3 not found" error in start().
    const QString debian = QStringLiteral("/usr/bin/python3");
    if (QFileInfo(debian).isExecutable())
        return debian;
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QList<int> portList(const QJsonObject& o, const QString& key)
{
    // A missing key or a non-array value gives an empty list, and a non-integer entry becomes 0
    // through toInt().
    QList<int> ports;
    const QJsonArray array = o.value(key).toArray();
    for (const QJsonValue& v : array)
        ports.append(v.toInt());
    return ports;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and renames it on commit(), so a reader never sees a
    // half-written file.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(data);
    return f.commit();
}

} // namespace

LocalService::LocalService()
    : LocalService(Options{})
{
}

LocalService::LocalService(const Options& options)
    : m_options(options)
{
}

LocalService::~LocalService()
{
    // Runs before the members are destroyed, so the service has ended before m_tmp deletes its
    // directory.
    stop();
}

bool LocalService::runCa(const QString& dir)
{
    QProcess ca;
    // Merged channels let a failure message carry whatever the script printed on either stream.
    ca.setProcessChannelMode(QProcess::MergedChannels);
    ca.start(sourceDir() + QStringLiteral("/stack/ca"), {dir});
    // On timeout the script is killed and waited for, so it does not outlive the call.
    if (!ca.waitForFinished(kCaTimeoutMs)) {
        m_error = QStringLiteral("stack/ca did not finish: ") + ca.errorString();
        ca.kill();
        ca.waitForFinished();
        return false;
    }
    // A crash counts as failure even if the reported exit code is 0.
    if (ca.exitStatus() != QProcess::NormalExit || ca.exitCode() != 0) {
        m_error = QStringLiteral("stack/ca failed: ") + QString::fromLocal8Bit(ca.readAll());
        return false;
    }
    return true;
}

bool LocalService::start()
{
    // A second call while running keeps the current process and ports.
    if (isRunning())
        return true;
    m_error.clear();
    // m_tmp is created with the object; without it there is no place for the CA or the state.
    if (!m_tmp.isValid()) {
        m_error = QStringLiteral("no temporary directory: ") + m_tmp.errorString();
        return false;
    }
    m_caDir = m_options.caDir.isEmpty() ? m_tmp.filePath(QStringLiteral("ca")) : m_options.caDir;
    if (!runCa(m_caDir))
        return false;

    const QString state = stateDir();
    QDir().mkpath(state + QStringLiteral("/status"));
    // A ports.json left from an earlier start of this object would let readPorts() succeed at once
    // with stale ports.
    QFile::remove(state + QStringLiteral("/ports.json"));

    QStringList args{sourceDir() + QStringLiteral("/stack/service.py"), QStringLiteral("--state"), state};
    const QString loopback = QStringLiteral("127.0.0.1:0");
    for (int i = 0; i < m_options.https; ++i)
        args << QStringLiteral("--https") << loopback;
    for (int i = 0; i < m_options.http; ++i)
        args << QStringLiteral("--http") << loopback;
    for (int i = 0; i < m_options.silent; ++i)
        args << QStringLiteral("--silent") << loopback;
    args << QStringLiteral("--cert") << QDir(m_caDir).filePath(QStringLiteral("server.pem")) << QStringLiteral("--key")
         << QDir(m_caDir).filePath(QStringLiteral("server.key"));

    const QString program = python();
    if (program.isEmpty()) {
        m_error = QStringLiteral("python3 not found");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // Tracebacks from the service belong in the test output.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is discarded while standard error goes to the test's own.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(program, args);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("service did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    while (!readPorts()) {
        // Doubles as the poll interval and notices an early exit.
        if (m_process->waitForFinished(25)) {
            // waitForFinished() returned true, so the process has already ended and can be dropped
            // without stop().
            m_error = QStringLiteral("service exited with code %1 before listening").arg(m_process->exitCode());
            m_process.reset();
            return false;
        }
        if (timer.elapsed() > kStartTimeoutMs) {
            m_error = QStringLiteral("service wrote no ports.json within %1 ms").arg(kStartTimeoutMs);
            // Here the process still runs, so stop() terminates it, and kills it if it must.
            stop();
            return false;
        }
    }
    return true;
}

bool LocalService::readPorts()
{
    // Returns false while the file is missing or not a JSON object (object() then gives an empty
    // one), so the poll goes on.
    QFile f(stateDir() + QStringLiteral("/ports.json"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return false;
    m_httpsPorts = portList(o, QStringLiteral("https"));
    m_httpPorts = portList(o, QStringLiteral("http"));
    m_silentPorts = portList(o, QStringLiteral("silent"));
    // The lists are replaced even when this fails. With Options https=2 and a file holding
    // {"https":[4431],"http":[8080]}, 1 ≠ 2 gives false and start() keeps polling.
    return m_httpsPorts.size() == m_options.https && m_httpPorts.size() == m_options.http &&
           m_silentPorts.size() == m_options.silent;
}

void LocalService::stop()
{
    // A no-op if start() never got a process going.
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate() sends SIGTERM on Unix; kill() follows only if the process outlasts
        // kStopTimeoutMs.
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }
    // Dropping the object makes isRunning() false, so start() can run again.
    m_process.reset();
}

bool LocalService::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

int LocalService::portAt(const QList<int>& ports, int i)
{
    return i >= 0 && i < ports.size() ? ports.at(i) : -1;
}

int LocalService::httpsPort(int i) const
{
    return portAt(m_httpsPorts, i);
}

int LocalService::httpPort(int i) const
{
    return portAt(m_httpPorts, i);
}

int LocalService::silentPort(int i) const
{
    return portAt(m_silentPorts, i);
}

QString LocalService::httpsBase(int i) const
{
    return QStringLiteral("https://localhost:%1").arg(httpsPort(i));
}

QString LocalService::httpBase(int i) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(httpPort(i));
}

QString LocalService::caFile() const
{
    return QDir(m_caDir).filePath(QStringLiteral("ca.pem"));
}

QString LocalService::stateDir() const
{
    return m_tmp.filePath(QStringLiteral("state"));
}

bool LocalService::setDirectory(const QByteArray& xml)
{
    return writeFile(stateDir() + QStringLiteral("/directory.xml"), xml);
}

bool LocalService::clearDirectory()
{
    const QString path = stateDir() + QStringLiteral("/directory.xml");
    // A file that is already absent counts as cleared; setStatus(…, 0) and an empty trickle part
    // follow the same rule.
    return !QFile::exists(path) || QFile::remove(path);
}

bool LocalService::setStatus(const QString& endpoint, int status)
{
    // Any other endpoint name is rejected before anything touches the disk.
    static const QStringList endpoints{QStringLiteral("directory"), QStringLiteral("server"), QStringLiteral("upload"),
                                       QStringLiteral("start")};
    if (!endpoints.contains(endpoint))
        return false;
    const QString path = stateDir() + QStringLiteral("/status/") + endpoint;
    if (status == 0)
        return !QFile::exists(path) || QFile::remove(path);
    QDir().mkpath(stateDir() + QStringLiteral("/status"));
    // The file holds the code and a newline, so status 503 writes "503\n".
    return writeFile(path, QByteArray::number(status) + '\n');
}

QList<QJsonObject> LocalService::requests() const
{
    QList<QJsonObject> result;
    QFile f(stateDir() + QStringLiteral("/requests.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QByteArray data = f.readAll();
    // Only whole lines: the service may be halfway through writing the last one.
    qsizetype from = 0;
    // Only text up to a newline is parsed. Data "{…}\n{\"pa" yields one object, and the unfinished
    // tail waits for a later call. Lines that are not JSON objects are skipped.
    for (qsizetype nl = data.indexOf('\n'); nl >= 0; nl = data.indexOf('\n', from)) {
        const QJsonDocument doc = QJsonDocument::fromJson(data.mid(from, nl - from));
        if (doc.isObject())
            result.append(doc.object());
        from = nl + 1;
    }
    return result;
}

QList<QJsonObject> LocalService::requests(const QString& path) const
{
    QList<QJsonObject> result;
    const QList<QJsonObject> all = requests();
    for (const QJsonObject& r : all) {
        // An exact string match on the record's "path" field.
        if (r.value(QStringLiteral("path")).toString() == path)
            result.append(r);
    }
    return result;
}

QList<QJsonObject> LocalService::waitForRequests(const QString& path, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QList<QJsonObject> found = requests(path);
    // qWait() runs the event loop between polls. On timeout the shorter list is returned, so the
    // caller must check its size.
    while (found.size() < count && timer.elapsed() < timeoutMs) {
        QTest::qWait(20);
        found = requests(path);
    }
    return found;
}

bool LocalService::setTrickle(const QString& endpoint, const QString& part, int intervalMs)
{
    const QString dir = stateDir() + QStringLiteral("/trickle");
    const QString path = dir + QLatin1Char('/') + endpoint;
    if (part.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    QDir().mkpath(dir);
    // Milliseconds become seconds in the file, so ("body", 250) writes "body 0.25\n" and the
    // default 1000 writes "1".
    return writeFile(path, part.toUtf8() + ' ' + QByteArray::number(intervalMs / 1000.0) + '\n');
}
