// Drives a ConnectionManager for bench/tunnel_bench.sh.
// Results go to standard output as lines starting with "@@ ".
//   tunnel_driver hold HOST              connect, print "ready" at completion, run until stdin closes
//   tunnel_driver connect-time HOST RUNS print the ms from connect to completion, one line per run
//   tunnel_driver reconnect-time HOST RUNS URL
//       end the relay's sshd session; on the disconnection connect again to the same server (as the
//       controller does); print the ms from the session's end to the first GET of URL through
//       the tool's own forward that succeeds, one line per run
//   tunnel_driver front HOST PORT        a tunnel with the app's proxy front on 127.0.0.1:PORT; prints
//       "ready FWD" (the tool's own forward port) at completion; at the end of stdin "rss KB" and
//       "tick MEDIAN P99 MAX" (how late a 10 ms timer of the main thread ran, in ms)
//   tunnel_driver front-local TARGET PORT  the front on PORT carrying to 127.0.0.1:TARGET, no tunnel
//   tunnel_driver latency PORT REQUEST RUNS   RUNS requests one after the other to 127.0.0.1:PORT:
//       "GET REQUEST HTTP/1.0"; prints "MEDIAN P99" of connect-to-first-byte ms
//   tunnel_driver concurrent PORT REQUEST N   N such requests at once; prints "OK BYTES MS"
#include "platform/QMLogger.h"
#include "platform/ToolPaths.h"
#include "tunnel/ConnectionManager.h"
#include "tunnel/ProxyFront.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace qm;

namespace {

// Credentials handed to the one ConnectionManager main builds; the password is read during static
// initialisation, so QM_RELAY_PASSWORD must be set before start.
const QString kUser = QStringLiteral("qmrelay");
const QString kPassword = qEnvironmentVariable("QM_RELAY_PASSWORD", QStringLiteral("qm-relay-pass"));

// Progress and errors go to standard error, apart from the "@@ " results on standard output.
void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// The logger writes to standard output too: results carry a prefix the script looks for.
void result(const QString& line)
{
    // Flushed per line so the script can act on "ready" while the driver keeps running.
    std::printf("@@ %s\n", qPrintable(line));
    std::fflush(stdout);
}

// sshd processes on the relay side of the tool's connection.
QList<qint64> relaySessionPids(qint64 toolPid, const QString& relayHost)
{
    QProcess ss;
    // -t TCP, -n numeric addresses, -p owning processes, -H no header; output is read after at
    // most 5 s.
    ss.start(QStringLiteral("ss"), {QStringLiteral("-tnpH"), QStringLiteral("state"), QStringLiteral("established")});
    ss.waitForFinished(5000);
    // Captures local address, peer address and the users:(...) process list of one row.
    static const QRegularExpression row(QStringLiteral("(\\S+:\\d+)\\s+(\\S+:\\d+)\\s+users:\\((.*)\\)"));
    const QString sshd = relayHost + QStringLiteral(":2022");
    // The trailing comma keeps pid=12 from matching pid=123.
    const QString tag = QStringLiteral("pid=%1,").arg(toolPid);
    QString toolEnd;
    const QStringList lines = QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto m = row.match(line);
        // First pass: the tool's row whose peer is the relay sshd gives the tool's local address;
        // if several match, the last one wins.
        if (m.hasMatch() && m.captured(2) == sshd && m.captured(3).contains(tag)) {
            toolEnd = m.captured(1);
        }
    }
    QList<qint64> pids;
    static const QRegularExpression pidRe(QStringLiteral("pid=(\\d+)"));
    for (const QString& line : lines) {
        const auto m = row.match(line);
        if (!toolEnd.isEmpty() && m.hasMatch() && m.captured(1) == sshd && m.captured(2) == toolEnd) {
            for (auto it = pidRe.globalMatch(m.captured(3)); it.hasNext();) {
                pids.append(it.next().captured(1).toLongLong());
            }
        }
    }
    // Empty when no tool row was found or the sshd side is not listed.
    return pids;
}

// Retries a GET through the forward until one succeeds, then calls done.
void getUntilOk(const QUrl& url, quint16 proxyPort, std::function<void()> done)
{
    // A fresh manager per attempt, deleted once its reply finishes; the reply is its child and
    // goes with it.
    auto* nam = new QNetworkAccessManager;
    // The forward is used as an HTTP proxy, so url must be reachable from the relay's side.
    nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(url);
    // A stalled attempt is aborted after 2 s and turns into a retry instead of hanging on a dead
    // forward.
    request.setTransferTimeout(2000);
    QNetworkReply* reply = nam->get(request);
    QObject::connect(reply, &QNetworkReply::finished, nam, [nam, reply, url, proxyPort, done] {
        // Only a 200 with no network error counts; any other status retries.
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        nam->deleteLater();
        if (ok) {
            done();
        } else {
            // Retries every 10 ms with no cap, always through the proxy port captured at the first
            // call.
            QTimer::singleShot(10, [url, proxyPort, done] { getUntilOk(url, proxyPort, done); });
        }
    });
}

// VmRSS in KiB, or 0 when the file or the line cannot be read.
qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// The list is taken by value, so sorting leaves the caller's list untouched. The index is floor(p
// * n), clamped to the last: with 10 values, p 0.5 picks index 5, p 0.99 picks 9, and p 1.0 gives
// 10, clamped to 9. Empty gives 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

// One request on a fresh connection; `done` gets the ms to the first byte (negative: failed) and the bytes.
void request(quint16 port, const QByteArray& target, std::function<void(double, qint64)> done)
{
    // The socket has no parent and is freed only through end; the clock and counters are shared
    // pointers so every handler sees the same values.
    auto* socket = new QTcpSocket;
    auto clock = std::make_shared<QElapsedTimer>();
    auto firstByte = std::make_shared<double>(-1);
    auto bytes = std::make_shared<qint64>(0);
    clock->start();
    // HTTP/1.0, so the server closes after its answer and disconnected marks the end.
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [socket, target] { socket->write("GET " + target + " HTTP/1.0\r\nHost: bench\r\n\r\n"); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, clock, firstByte, bytes] {
        // Measured from before connectToHost, so connect time is included.
        if (*firstByte < 0) {
            *firstByte = clock->nsecsElapsed() / 1e6;
        }
        *bytes += socket->readAll().size();
    });
    // Both disconnected and errorOccurred can fire for one socket; this flag makes done run once.
    auto finish = std::make_shared<bool>(false);
    auto end = [socket, firstByte, bytes, done, finish] {
        if (*finish) {
            return;
        }
        *finish = true;
        socket->deleteLater();
        done(*firstByte, *bytes);
    };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, end);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, end](QAbstractSocket::SocketError e) {
        // A remote close while still connected is left to the disconnected handler; any other
        // error, or that one once unconnected, ends here.
        if (e != QAbstractSocket::RemoteHostClosedError || socket->state() == QAbstractSocket::UnconnectedState) {
            end();
        }
    });
    // A refused connection ends through errorOccurred with -1 and 0 bytes, which the callers count
    // as a failure.
    socket->connectToHost(QHostAddress::LocalHost, port);
}

// The main thread's own latency: how late a 10 ms timer fires.
struct TickWatch {
    QTimer timer;
    QElapsedTimer clock;
    QList<double> late;
    TickWatch()
    {
        // A precise timer, so Qt's coarse-timer slack is not counted as lateness.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Lateness is time since the last fire minus 10 ms, floored at 0: a fire after 13.4 ms
            // records 3.4.
            late.append(std::max(0.0, clock.nsecsElapsed() / 1e6 - 10.0));
            clock.start();
        });
        clock.start();
        timer.start();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        say(QStringLiteral("usage: tunnel_driver hold HOST | connect-time HOST RUNS | reconnect-time HOST RUNS URL"));
        return 2;
    }
    const QString mode = args.at(1);
    // Port 2022 is fixed. The server and manager are built in every mode, even those that never
    // connect, where args.at(2) is a port instead.
    const auto server = std::make_shared<SshServer>(args.at(2), QStringLiteral("2022"));
    // Only connect-time and reconnect-time read runs; other modes use the third argument for
    // something else.
    const int runs = args.size() > 3 ? args.at(3).toInt() : 1;
    ConnectionManager manager(ToolPaths::inResourceDir(), kUser, kPassword);
    // Receiver for the mode's handlers, so front mode can drop them all at once.
    QObject context;
    QElapsedTimer clock;
    int done = 0;
    // Set after the last reconnect-time run, so the disconnection that follows exits instead of
    // reconnecting.
    bool ending = false;

    if (mode == QStringLiteral("hold")) {
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context,
                         [] { result(QStringLiteral("ready")); });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [] {
            say(QStringLiteral("tunnel ended"));
            QCoreApplication::exit(1);
        });
        auto* in = new QSocketNotifier(0, QSocketNotifier::Read, &context);
        QObject::connect(in, &QSocketNotifier::activated, [&manager, in] {
            char buf[256];
            // A read of 0 (end of file) or an error means standard input closed.
            if (::read(0, buf, sizeof buf) <= 0) {
                in->setEnabled(false);
                manager.terminate();
                // Gives the tool 2 s to end before exiting.
                QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
            }
        });
        manager.connect(server);
        return app.exec();
    }

    if (mode == QStringLiteral("front") && args.size() > 3) {
        ProxyFront front(quint16(args.at(3).toUInt()));
        if (!front.listen()) {
            say(QStringLiteral("front cannot listen: ") + front.errorString());
            return 1;
        }
        // The front follows the tool's forward as it appears and is withdrawn.
        QObject::connect(&manager, &ConnectionManager::forwardReady, &front, &ProxyFront::setTarget);
        QObject::connect(&manager, &ConnectionManager::forwardWithdrawn, &front, &ProxyFront::withdrawTarget);
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context,
                         [&manager] { result(QStringLiteral("ready %1").arg(manager.forwardPort())); });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [] {
            say(QStringLiteral("tunnel ended"));
            QCoreApplication::exit(1);
        });
        TickWatch ticks;
        auto* in = new QSocketNotifier(0, QSocketNotifier::Read, &context);
        QObject::connect(in, &QSocketNotifier::activated, [&] {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0) {
                in->setEnabled(false);
                // Figures are taken before terminate, so tunnel teardown is not in them.
                result(QStringLiteral("rss %1").arg(rssKb()));
                result(QStringLiteral("tick %1 %2 %3")
                           .arg(percentile(ticks.late, 0.5), 0, 'f', 2)
                           .arg(percentile(ticks.late, 0.99), 0, 'f', 2)
                           .arg(percentile(ticks.late, 1.0), 0, 'f', 2));
                // Without this, the disconnection caused by terminate would reach the handler
                // above and exit with 1.
                QObject::disconnect(&manager, nullptr, &context, nullptr);
                manager.terminate();
                QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
            }
        });
        manager.connect(server);
        return app.exec();
    }

    if (mode == QStringLiteral("front-local") && args.size() > 3) {
        ProxyFront front(quint16(args.at(3).toUInt()));
        if (!front.listen()) {
            say(QStringLiteral("front cannot listen: ") + front.errorString());
            return 1;
        }
        // Only the port is set; the other ForwardTarget fields keep their defaults.
        ForwardTarget target;
        target.port = quint16(args.at(2).toUInt());
        front.setTarget(target);
        result(QStringLiteral("ready"));
        auto* in = new QSocketNotifier(0, QSocketNotifier::Read, &context);
        QObject::connect(in, &QSocketNotifier::activated, [in] {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0) {
                in->setEnabled(false);
                result(QStringLiteral("rss %1").arg(rssKb()));
                QCoreApplication::exit(0);
            }
        });
        return app.exec();
    }

    if (mode == QStringLiteral("latency") && args.size() > 4) {
        const quint16 port = quint16(args.at(2).toUInt());
        const QByteArray target = args.at(3).toUtf8();
        const int count = args.at(4).toInt();
        QList<double> times;
        int failed = 0;
        // Each request starts from the previous one's callback, so they run one after another. No
        // first byte or zero bytes count as failed, and the failure count is printed as a third
        // column. A count of 0 or less still sends one request.
        std::function<void()> next = [&] {
            request(port, target, [&](double ms, qint64 bytes) {
                if (ms < 0 || bytes == 0) {
                    ++failed;
                } else {
                    times.append(ms);
                }
                if (times.size() + failed >= count) {
                    result(QStringLiteral("%1 %2 %3")
                               .arg(percentile(times, 0.5), 0, 'f', 3)
                               .arg(percentile(times, 0.99), 0, 'f', 3)
                               .arg(failed));
                    QCoreApplication::exit(0);
                } else {
                    next();
                }
            });
        };
        next();
        return app.exec();
    }

    if (mode == QStringLiteral("concurrent") && args.size() > 4) {
        const quint16 port = quint16(args.at(2).toUInt());
        const QByteArray target = args.at(3).toUtf8();
        const int count = args.at(4).toInt();
        int ok = 0;
        int ended = 0;
        qint64 total = 0;
        clock.start();
        for (int i = 0; i < count; ++i) {
            // All count requests are started in this loop before any answers; the totals are
            // printed when the last one ends.
            request(port, target, [&](double ms, qint64 bytes) {
                ok += (ms >= 0 && bytes > 0) ? 1 : 0;
                total += bytes;
                if (++ended == count) {
                    result(QStringLiteral("%1 %2 %3").arg(ok).arg(total).arg(clock.elapsed()));
                    QCoreApplication::exit(0);
                }
            });
        }
        return app.exec();
    }

    if (mode == QStringLiteral("connect-time")) {
        // Completion prints ms since connect and ends the tunnel; the disconnection that follows
        // starts the next run, so runs never overlap.
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context, [&] {
            result(QString::number(clock.nsecsElapsed() / 1e6, 'f', 1));
            manager.terminate();
        });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [&] {
            if (++done >= runs) {
                QCoreApplication::exit(0);
                return;
            }
            clock.start();
            manager.connect(server);
        });
        clock.start();
        manager.connect(server);
        return app.exec();
    }

    if (mode == QStringLiteral("reconnect-time") && args.size() > 4) {
        const QUrl url(args.at(4));
        std::function<void()> dropSession;
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context, [&] {
            // The clock is invalid only before the first drop and after a measured run;
            // completions during a reconnect are ignored.
            if (!clock.isValid()) {
                QTimer::singleShot(300, &context, [&] { dropSession(); });
            }
        });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [&] {
            if (ending) {
                QCoreApplication::exit(0);
                return;
            }
            // Reconnects at once, and the GET retries until the new tunnel serves url.
            manager.connect(manager.getCurrentServer());
            getUntilOk(url, manager.forwardPort(), [&] {
                result(QString::number(clock.nsecsElapsed() / 1e6, 'f', 1));
                clock.invalidate();
                if (++done >= runs) {
                    // Set before terminate so the coming disconnection exits with 0.
                    ending = true;
                    manager.terminate();
                } else {
                    QTimer::singleShot(300, &context, [&] { dropSession(); });
                }
            });
        });
        dropSession = [&] {
            const QList<qint64> pids = relaySessionPids(manager.toolPid(), server->host());
            if (pids.isEmpty()) {
                say(QStringLiteral("no relay session found (needs root and ss)"));
                QCoreApplication::exit(1);
                return;
            }
            // The clock starts just before the signals, so each figure spans from the session's
            // end to the first successful GET.
            clock.start();
            for (qint64 pid : pids) {
                ::kill(pid_t(pid), SIGTERM);
            }
        };
        manager.connect(server);
        return app.exec();
    }

    // Also reached when a known mode gets too few arguments, e.g. latency with fewer than five.
    say(QStringLiteral("unknown mode or missing arguments"));
    return 2;
}
