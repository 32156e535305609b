// Drives a ConnectionManager for bench/tunnel_bench.sh.
// Results go to standard output as lines starting with "@@ ".
//   tunnel_driver hold HOST              connect, print "ready" at completion, run until stdin closes
//   tunnel_driver connect-time HOST RUNS print the ms from connect to completion, one line per run
//   tunnel_driver reconnect-time HOST RUNS URL
//       end the relay's sshd session; on the disconnection connect again to the same server (as the
//       controller does); print the ms from the session's end to the first GET of URL through
//       localhost:3333 that succeeds, one line per run
#include "diagnostics/QMLogger.h"
#include "platform/ToolPaths.h"
#include "tunnel/ConnectionManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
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
void getUntilOk(const QUrl& url, std::function<void()> done)
{
    auto* nam = new QNetworkAccessManager;
    nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("localhost"), 3333));
    QNetworkRequest request(url);
    request.setTransferTimeout(2000);
    QNetworkReply* reply = nam->get(request);
    QObject::connect(reply, &QNetworkReply::finished, nam, [nam, reply, url, done] {
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        nam->deleteLater();
        if (ok) {
            done();
        } else {
            QTimer::singleShot(10, [url, done] { getUntilOk(url, done); });
        }
    });
}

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
            getUntilOk(url, [&] {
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
