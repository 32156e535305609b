// Relay moves on the real stack (sshd + tinyproxy relays, plink and pscp through the launchers):
// five relay choices, as the menu makes them, while a loop of page fetches and one long download go
// through the session's proxy port. A move closes nothing: no fetch fails, the download arrives
// whole, and the only notices are the new relay's. And relay sessions killed with a request in
// flight: it is sent again through the next tunnel and answered.
#include "SessionTestBed.h"
#include "session/SessionNotices.h"
#include "support/RelaySession.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"
#include "tunnel/ProxyFront.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace qm;
using namespace qm::test;

namespace {
const QByteArray kDirectory = R"(<user remoteFileName="/var/quillmere/file"><name authCode="MOVES"/><regions>)"
                              R"(<region id="1" name="すべて"/></regions><servers>)"
                              R"(<server host="127.0.0.2" port="2022" display="relay1" regions="1"/>)"
                              R"(<server host="127.0.0.3" port="2022" display="relay2" regions="1"/>)"
                              R"(<server host="127.0.0.4" port="2022" display="relay3" regions="1"/>)"
                              R"(</servers></user>)";

QByteArray proxyGet(int servicePort, const QByteArray& pathAndQuery)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(servicePort);
    return "GET http://" + host + pathAndQuery + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

// The relays' proxy logs outlive a run: the names carry the process id.
QByteArray moveTag(int move)
{
    return "p" + QByteArray::number(QCoreApplication::applicationPid()) + "m" + QByteArray::number(move) + "-";
}

bool answered200(const QByteArray& reply)
{
    return reply.startsWith("HTTP/1.") && reply.mid(8, 5) == " 200 ";
}

// Page fetches one after another, each on a connection of its own (so that each is placed on the
// tunnel current when it starts), tagged with the move they started in.
class FetchLoop : public QObject {
public:
    FetchLoop(quint16 proxyPort, int servicePort)
        : m_proxyPort(proxyPort)
        , m_servicePort(servicePort)
    {
    }
    int tag = 0;
    int ok = 0;
    QStringList failures;

    int finished() const { return ok + int(failures.size()); }
    void start() { next(); }
    void stop() { m_stopped = true; }
    bool idle() const { return !m_busy; }

private:
    void next()
    {
        if (m_stopped) {
            return;
        }
        m_busy = true;
        auto* socket = new QTcpSocket(this);
        auto* timeout = new QTimer(socket);
        auto reply = std::make_shared<QByteArray>();
        const QByteArray name = moveTag(tag) + QByteArray::number(m_count++);
        const auto finish = [this, socket, timeout, reply, name](const QString& error) {
            if (!m_busy) {
                return;
            }
            if (error.isEmpty() && answered200(*reply) && reply->contains("Quillmere start page")) {
                ++ok;
            } else {
                failures << QString::fromLatin1(name) + QStringLiteral(": ") +
                                (error.isEmpty() ? QString::fromLatin1(reply->left(80)) : error);
            }
            timeout->stop();
            socket->disconnect();
            socket->deleteLater();
            m_busy = false;
            next();
        };
        connect(socket, &QTcpSocket::connected, socket,
                [this, socket, name] { socket->write(proxyGet(m_servicePort, "/?name=" + name + "&authCode=x")); });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] { reply->append(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, socket, [finish] { finish({}); });
        connect(socket, &QTcpSocket::errorOccurred, socket, [socket, finish](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError) {
                finish(socket->errorString());
            }
        });
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [finish] { finish(QStringLiteral("no answer in 15 s")); });
        timeout->start(15000);
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_proxyPort);
    }

    quint16 m_proxyPort;
    int m_servicePort;
    int m_count = 0;
    bool m_busy = false;
    bool m_stopped = false;
};

// One long download, read at 1 MB/s until hurry() (the buffers on the way fill and the relay's side
// waits), every byte checked against the service's pattern (byte k is k mod 256).
class Download : public QObject {
public:
    Download(quint16 proxyPort, int servicePort, qint64 size)
        : m_size(size)
    {
        m_socket.setReadBufferSize(64 * 1024);
        connect(&m_socket, &QTcpSocket::connected, this, [this, servicePort] {
            m_socket.write(proxyGet(servicePort, "/bytes?n=" + QByteArray::number(m_size)));
        });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError && error.isEmpty()) {
                error = m_socket.errorString();
            }
        });
        connect(&m_tick, &QTimer::timeout, this, [this] { read(20 * 1024); });
        m_tick.start(20);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), proxyPort);
    }
    qint64 received = 0;
    QString error;
    bool done() const { return received == m_size; }
    void hurry()
    {
        m_tick.stop();
        m_socket.setReadBufferSize(0);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(m_size); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { read(m_size); });
        read(m_size);
    }

private:
    void read(qint64 most)
    {
        const QByteArray data = m_socket.read(most);
        if (data.isEmpty() && m_socket.state() == QAbstractSocket::UnconnectedState && !done() && error.isEmpty()) {
            error = QStringLiteral("closed after %1 bytes").arg(received);
        }
        if (m_inBody) {
            checkBody(data);
            return;
        }
        m_head += data;
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        if (!answered200(m_head)) {
            error = QString::fromLatin1(m_head.left(80));
            return;
        }
        m_inBody = true;
        checkBody(m_head.mid(end + 4));
    }
    void checkBody(const QByteArray& body)
    {
        for (char c : body) {
            if (static_cast<unsigned char>(c) != static_cast<unsigned char>(received % 256) && error.isEmpty()) {
                error = QStringLiteral("wrong byte at %1").arg(received);
            }
            ++received;
        }
    }

    qint64 m_size;
    QTcpSocket m_socket;
    QTimer m_tick;
    QByteArray m_head;
    bool m_inBody = false;
};

QString tinyproxyLog(const SshServerPtr& relay)
{
    // Relay N listens on 127.0.0.(N+1).
    const int n = relay->host().section(QLatin1Char('.'), 3).toInt() - 1;
    return qEnvironmentVariable("QM_RELAYS_DIR") + QStringLiteral("/relay%1/tinyproxy.log").arg(n);
}
} // namespace

class TestRelayMoves : public SessionTestBed {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QM_RELAYS_DIR")) {
            QM_SKIP_UNLESS_REQUIRED("needs the relay stack (ctest fixture relays)");
        }
        startService(kDirectory);
    }

    void cleanupTestCase() { endSession(); }

    void movesCloseNothing()
    {
        LoginSession::Options options;
        options.proxyPort = 0;
        QVERIFY(loadDirectory(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), options));
        SessionNotices notices(s.get());
        QList<std::pair<NoticeKind, QString>> posted;
        connect(&notices, &SessionNotices::notice, this, [&posted](NoticeKind kind, const QString& relay) {
            posted.append({kind, relay});
        });
        const qsizetype logStart = logText().size();
        QVERIFY(s->startLogin(QStringLiteral("qmrelay"), QStringLiteral("qm-relay-pass"), s->regionAt(0)));
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 90000);
        QTRY_COMPARE_WITH_TIMEOUT(posted.size(), 1, 5000);

        FetchLoop fetches(s->proxyPort(), m_service->httpPort());
        fetches.start();
        Download download(s->proxyPort(), m_service->httpPort(), 32 * 1024 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(download.received > 0 || !download.error.isEmpty(), 10000);

        const SshServerList relays = s->sshServers();
        QStringList expected{s->currentServerName()};
        QList<SshServerPtr> chosen;
        for (int move = 1; move <= 5; ++move) {
            const SshServerPtr next = relays.at((relays.indexOf(s->currentServer()) + 1) % relays.size());
            QElapsedTimer clock;
            clock.start();
            s->reconnectServer(next);
            QTRY_VERIFY_WITH_TIMEOUT(s->connectionState() == ConnectionState::Connected && s->currentServer() == next,
                                     30000);
            qInfo("move %d to %s: %lld ms", move, qPrintable(next->host()), static_cast<long long>(clock.elapsed()));
            expected << s->currentServerName();
            chosen << next;
            // A few fetches start on the new tunnel before the next move.
            fetches.tag = move;
            const int before = fetches.finished();
            QTRY_VERIFY_WITH_TIMEOUT(fetches.finished() >= before + 3, 15000);
        }
        QVERIFY2(!download.done(), "the download ended before the moves did; make it longer");
        qInfo("downloaded before the last move ended: %lld bytes", static_cast<long long>(download.received));
        download.hurry();
        QTRY_VERIFY_WITH_TIMEOUT(download.done() || !download.error.isEmpty(), 25000);
        fetches.stop();
        QTRY_VERIFY_WITH_TIMEOUT(fetches.idle(), 15000);

        QVERIFY2(download.error.isEmpty() && download.done(),
                 qPrintable(QStringLiteral("%1 bytes: %2").arg(download.received).arg(download.error)));
        qInfo("fetches: %d, failed %d", fetches.ok, int(fetches.failures.size()));
        QVERIFY2(fetches.failures.isEmpty(), qPrintable(fetches.failures.join(QLatin1Char('\n'))));
        // Every replaced tunnel finished what it carried and its tool was ended.
        QTRY_COMPARE_WITH_TIMEOUT(logText().mid(logStart).count(QStringLiteral("carries nothing more; ending it.")), 5,
                                  15000);
        QCOMPARE(s->connectionState(), ConnectionState::Connected);
        QCOMPARE(s->retry(), 0);
        const QString log = logText().mid(logStart);
        QVERIFY(!log.contains(QStringLiteral("sshDisconnected is inovoked.")));
        QVERIFY(!log.contains(QStringLiteral("Reconnect server.")));

        // One connected notice per tunnel, each naming its relay; nothing lost.
        QStringList names;
        for (const auto& [kind, relay] : std::as_const(posted)) {
            QVERIFY2(kind == NoticeKind::Connected, qPrintable(QString::number(int(kind))));
            names << relay;
        }
        QCOMPARE(names, expected);
        // New connections went to the new relay: each move's fetches reached its relay's proxy.
        for (int move = 1; move <= 5; ++move) {
            const QByteArray tag = "name=" + moveTag(move);
            QTRY_VERIFY2_WITH_TIMEOUT(readTestFile(tinyproxyLog(chosen.at(move - 1))).contains(tag),
                                      qPrintable(QStringLiteral("move %1").arg(move)), 10000);
        }
    }

    // A request in flight when the relay's session is killed (it reached the service, no answer came
    // back yet) is sent again through the next tunnel, once, and answered there.
    void killedRelaySendsTheRequestInFlightAgain()
    {
        if (::geteuid() != 0) {
            QM_SKIP_UNLESS_REQUIRED("ending the relay's sshd session needs root");
        }
        endSession();
        LoginSession::Options options;
        options.proxyPort = 0;
        QVERIFY(loadDirectory(ToolPaths::inDirectory(QStringLiteral(QM_SOURCE_DIR "/resources/launchers")), options));
        const qsizetype logStart = logText().size();
        QVERIFY(s->startLogin(QStringLiteral("qmrelay"), QStringLiteral("qm-relay-pass"), s->regionAt(0)));
        QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 90000);
        const quint64 replaysBefore = s->proxyFront()->traffic().replays();

        constexpr int kKills = 3;
        for (int n = 1; n <= kKills; ++n) {
            const QByteArray tag = moveTag(100 + n) + "inflight";
            QTcpSocket fetch;
            QByteArray reply;
            connect(&fetch, &QTcpSocket::readyRead, &fetch, [&] { reply += fetch.readAll(); });
            fetch.connectToHost(QStringLiteral("127.0.0.1"), s->proxyPort());
            QVERIFY(fetch.waitForConnected(5000));
            fetch.write(proxyGet(m_service->httpPort(), "/wait?ms=4000&tag=" + tag));
            const auto seen = [&] {
                int count = 0;
                for (const QJsonObject& request : m_service->requests(QStringLiteral("/wait"))) {
                    count += request.value(QStringLiteral("raw_query")).toString().contains(QString::fromLatin1(tag));
                }
                return count;
            };
            // The relay has it and the service is holding its answer: the kill comes mid-request.
            QTRY_COMPARE_WITH_TIMEOUT(seen(), 1, 10000);
            const SshServerPtr relay = s->currentServer();
            const QList<qint64> pids =
                relaySessionPids(s->connectionManager()->toolPid(), relay ? relay->host() : QString());
            QVERIFY2(pids.size() > 1, "no sshd session found for the tunnel");
            for (qint64 pid : pids.mid(1)) {
                ::kill(pid_t(pid), SIGKILL);
            }
            QTRY_VERIFY_WITH_TIMEOUT(reply.endsWith("waited\n") || fetch.state() != QAbstractSocket::ConnectedState,
                                     40000);
            QVERIFY2(answered200(reply) && reply.endsWith("waited\n"), reply.left(120).constData());
            // Sent once before the kill and once through the next tunnel.
            QCOMPARE(seen(), 2);
            QTRY_COMPARE_WITH_TIMEOUT(s->connectionState(), ConnectionState::Connected, 60000);
        }
        QCOMPARE(s->proxyFront()->traffic().replays() - replaysBefore, quint64(kKills));
        QCOMPARE(logText().mid(logStart).count(
                     QStringLiteral("A request left unanswered by an ended tunnel was sent through the next")),
                 kKills);
    }
};

QM_TEST_MAIN(TestRelayMoves, QCoreApplication)
#include "tst_relaymoves.moc"
