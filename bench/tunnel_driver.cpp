// Drives a ConnectionManager for bench/tunnel_bench.sh.
// Results go to standard output as lines starting with "@@ ".
//   tunnel_driver hold HOST              connect, print "ready" at completion, run until stdin closes
//   tunnel_driver connect-time HOST RUNS print the ms from connect to completion, one line per run
//   tunnel_driver reconnect-time HOST RUNS URL
//       end the relay's sshd session; on the disconnection connect again to the same server (as the
//       controller does); print the ms from the session's end to the first GET of URL through
//       a proxy front of the driver's own that succeeds, one line per run
//   tunnel_driver front HOST PORT [POOL] a tunnel with the app's proxy front on 127.0.0.1:PORT (POOL
//       downstreams kept ready); prints "ready" at completion; for each line "rss" on stdin
//       "rss KB TOOLS_KB TOOLS" (this process, and its tunnel tools: their summed RSS and number); at
//       the end of stdin that line and "tick MEDIAN P99 MAX" (how late a 10 ms timer of the main
//       thread ran, in ms)
//   tunnel_driver latency PORT REQUEST RUNS   RUNS requests one after the other to 127.0.0.1:PORT:
//       "GET REQUEST HTTP/1.0"; prints "MEDIAN P99 FAILED" of connect-to-first-byte ms
//   tunnel_driver burst PORT REQUEST N ROUNDS  ROUNDS bursts of N such requests at once, 2 s apart;
//       prints "MEDIAN P99 FAILED" of connect-to-first-byte ms over all of them
//   tunnel_driver concurrent PORT REQUEST N   N such requests at once; prints "OK BYTES MS"
//   tunnel_driver open PORT N                 N connections to 127.0.0.1:PORT, each with a request
//       that never ends; prints "open N" once all are carried, holds them until stdin closes
#include "platform/QMLogger.h"
#include "platform/ToolPaths.h"
#include "tunnel/ConnectionManager.h"
#include "tunnel/ProxyFront.h"

#include <QCoreApplication>
#include <QDir>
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

const QString kUser = QStringLiteral("qmrelay");
const QString kPassword = qEnvironmentVariable("QM_RELAY_PASSWORD", QStringLiteral("qm-relay-pass"));

void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// The logger writes to standard output too: results carry a prefix the script looks for.
void result(const QString& line)
{
    std::printf("@@ %s\n", qPrintable(line));
    std::fflush(stdout);
}

// sshd processes on the relay side of the tool's connection.
QList<qint64> relaySessionPids(qint64 toolPid, const QString& relayHost)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-tnpH"), QStringLiteral("state"), QStringLiteral("established")});
    ss.waitForFinished(5000);
    static const QRegularExpression row(QStringLiteral("(\\S+:\\d+)\\s+(\\S+:\\d+)\\s+users:\\((.*)\\)"));
    const QString sshd = relayHost + QStringLiteral(":2022");
    const QString tag = QStringLiteral("pid=%1,").arg(toolPid);
    QString toolEnd;
    const QStringList lines = QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto m = row.match(line);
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
    return pids;
}

// Retries a GET through the forward until one succeeds, then calls done.
void getUntilOk(const QUrl& url, quint16 proxyPort, std::function<void()> done)
{
    auto* nam = new QNetworkAccessManager;
    nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(url);
    request.setTransferTimeout(2000);
    QNetworkReply* reply = nam->get(request);
    QObject::connect(reply, &QNetworkReply::finished, nam, [nam, reply, url, proxyPort, done] {
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        nam->deleteLater();
        if (ok) {
            done();
        } else {
            QTimer::singleShot(10, [url, proxyPort, done] { getUntilOk(url, proxyPort, done); });
        }
    });
}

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

// This process's tunnel tools (plink, its children): summed RSS in KB and their number.
std::pair<qint64, int> toolsRssKb()
{
    qint64 kb = 0;
    int count = 0;
    const QString self = QString::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = status.readAll().split('\n');
        bool plink = false;
        bool ours = false;
        qint64 rss = 0;
        for (const QByteArray& line : lines) {
            if (line.startsWith("Name:")) {
                plink = line.mid(5).trimmed() == "plink";
            } else if (line.startsWith("PPid:")) {
                ours = line.mid(5).trimmed() == self.toLatin1();
            } else if (line.startsWith("VmRSS:")) {
                rss = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
        if (plink && ours) {
            kb += rss;
            ++count;
        }
    }
    return {kb, count};
}

void reportRss()
{
    const auto [toolsKb, tools] = toolsRssKb();
    result(QStringLiteral("rss %1 %2 %3").arg(rssKb()).arg(toolsKb).arg(tools));
}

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
    auto* socket = new QTcpSocket;
    auto clock = std::make_shared<QElapsedTimer>();
    auto firstByte = std::make_shared<double>(-1);
    auto bytes = std::make_shared<qint64>(0);
    clock->start();
    QObject::connect(socket, &QTcpSocket::connected, socket,
                     [socket, target] { socket->write("GET " + target + " HTTP/1.0\r\nHost: bench\r\n\r\n"); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, clock, firstByte, bytes] {
        if (*firstByte < 0) {
            *firstByte = clock->nsecsElapsed() / 1e6;
        }
        *bytes += socket->readAll().size();
    });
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
        if (e != QAbstractSocket::RemoteHostClosedError || socket->state() == QAbstractSocket::UnconnectedState) {
            end();
        }
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

// The main thread's own latency: how late a 10 ms timer fires.
struct TickWatch {
    QTimer timer;
    QElapsedTimer clock;
    QList<double> late;
    TickWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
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
    const auto server = std::make_shared<SshServer>(args.at(2), QStringLiteral("2022"));
    const int runs = args.size() > 3 ? args.at(3).toInt() : 1;
    ConnectionManager manager(ToolPaths::inResourceDir(), kUser, kPassword);
    QObject context;
    QElapsedTimer clock;
    int done = 0;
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
            if (::read(0, buf, sizeof buf) <= 0) {
                in->setEnabled(false);
                manager.terminate();
                QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
            }
        });
        manager.connect(server);
        return app.exec();
    }

    if (mode == QStringLiteral("front") && args.size() > 3) {
        ProxyFront front(quint16(args.at(3).toUInt()));
        if (args.size() > 4) {
            front.setPoolSize(args.at(4).toInt());
        }
        if (!front.listen()) {
            say(QStringLiteral("front cannot listen: ") + front.errorString());
            return 1;
        }
        QObject::connect(&manager, &ConnectionManager::forwardReady, &front, &ProxyFront::setTarget);
        QObject::connect(&manager, &ConnectionManager::forwardWithdrawn, &front, &ProxyFront::withdrawTarget);
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context,
                         [] { result(QStringLiteral("ready")); });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [] {
            say(QStringLiteral("tunnel ended"));
            QCoreApplication::exit(1);
        });
        TickWatch ticks;
        auto* in = new QSocketNotifier(0, QSocketNotifier::Read, &context);
        QObject::connect(in, &QSocketNotifier::activated, [&] {
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n > 0) {
                reportRss();
                return;
            }
            {
                in->setEnabled(false);
                reportRss();
                result(QStringLiteral("tick %1 %2 %3")
                           .arg(percentile(ticks.late, 0.5), 0, 'f', 2)
                           .arg(percentile(ticks.late, 0.99), 0, 'f', 2)
                           .arg(percentile(ticks.late, 1.0), 0, 'f', 2));
                QObject::disconnect(&manager, nullptr, &context, nullptr);
                manager.terminate();
                QTimer::singleShot(2000, [] { QCoreApplication::exit(0); });
            }
        });
        manager.connect(server);
        return app.exec();
    }

    if (mode == QStringLiteral("open") && args.size() > 3) {
        const quint16 port = quint16(args.at(2).toUInt());
        const int count = args.at(3).toInt();
        QList<QTcpSocket*> sockets;
        for (int i = 0; i < count; ++i) {
            auto* socket = new QTcpSocket(&context);
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket] { socket->write("GET http://bench/ HTTP/1.1\r\nX-Open: "); });
            socket->connectToHost(QHostAddress::LocalHost, port);
            sockets.append(socket);
        }
        auto* check = new QTimer(&context);
        QObject::connect(check, &QTimer::timeout, [sockets, check, count] {
            const auto open = std::count_if(sockets.cbegin(), sockets.cend(), [](QTcpSocket* s) {
                return s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() == 0;
            });
            if (open == count) {
                check->stop();
                result(QStringLiteral("open %1").arg(count));
            }
        });
        check->start(50);
        auto* in = new QSocketNotifier(0, QSocketNotifier::Read, &context);
        QObject::connect(in, &QSocketNotifier::activated, [in] {
            char buf[256];
            if (::read(0, buf, sizeof buf) <= 0) {
                in->setEnabled(false);
                QCoreApplication::exit(0);
            }
        });
        return app.exec();
    }

    if (mode == QStringLiteral("burst") && args.size() > 5) {
        const quint16 port = quint16(args.at(2).toUInt());
        const QByteArray target = args.at(3).toUtf8();
        const int count = args.at(4).toInt();
        const int rounds = args.at(5).toInt();
        QList<double> times;
        int failed = 0;
        int round = 0;
        int pending = 0;
        std::function<void()> burst = [&] {
            pending = count;
            for (int i = 0; i < count; ++i) {
                request(port, target, [&](double ms, qint64 bytes) {
                    if (ms < 0 || bytes == 0) {
                        ++failed;
                    } else {
                        times.append(ms);
                    }
                    if (--pending > 0) {
                        return;
                    }
                    if (++round >= rounds) {
                        result(QStringLiteral("%1 %2 %3")
                                   .arg(percentile(times, 0.5), 0, 'f', 3)
                                   .arg(percentile(times, 0.99), 0, 'f', 3)
                                   .arg(failed));
                        QCoreApplication::exit(0);
                    } else {
                        // Time for a pool to fill again, as between a browser's page loads.
                        QTimer::singleShot(2000, burst);
                    }
                });
            }
        };
        burst();
        return app.exec();
    }

    if (mode == QStringLiteral("latency") && args.size() > 4) {
        const quint16 port = quint16(args.at(2).toUInt());
        const QByteArray target = args.at(3).toUtf8();
        const int count = args.at(4).toInt();
        QList<double> times;
        int failed = 0;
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
                    // One at a time, with a pause as between a user's clicks.
                    QTimer::singleShot(100, next);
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
        ProxyFront front(0);
        if (!front.listen()) {
            say(QStringLiteral("front cannot listen: ") + front.errorString());
            return 1;
        }
        QObject::connect(&manager, &ConnectionManager::forwardReady, &front, &ProxyFront::setTarget);
        QObject::connect(&manager, &ConnectionManager::forwardWithdrawn, &front, &ProxyFront::withdrawTarget);
        std::function<void()> dropSession;
        QObject::connect(&manager, &ConnectionManager::sshConnectionCompleted, &context, [&] {
            if (!clock.isValid()) {
                QTimer::singleShot(300, &context, [&] { dropSession(); });
            }
        });
        QObject::connect(&manager, &ConnectionManager::sshDisconnected, &context, [&] {
            if (ending) {
                QCoreApplication::exit(0);
                return;
            }
            manager.connect(manager.getCurrentServer());
            getUntilOk(url, front.port(), [&] {
                result(QString::number(clock.nsecsElapsed() / 1e6, 'f', 1));
                clock.invalidate();
                if (++done >= runs) {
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
            clock.start();
            for (qint64 pid : pids) {
                ::kill(pid_t(pid), SIGTERM);
            }
        };
        manager.connect(server);
        return app.exec();
    }

    say(QStringLiteral("unknown mode or missing arguments"));
    return 2;
}
