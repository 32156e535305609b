#include "netwatch/NetworkWatch.h"
#include "netwatch/ReachabilityProbe.h"
#include "netwatch/RouteProbe.h"
#include "platform/QMLogger.h"
#include "support/RequiredSkip.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;

namespace {
// Answers from a script; with `hold` set it keeps the question open until release().
class ScriptedProbe : public ReachabilityProbe {
public:
    QList<bool> script;
    bool hold = false;
    int asked = 0;
    Answer pending;

    void probe(Answer answer) override
    {
        ++asked;
        if (hold) {
            pending = std::move(answer);
            return;
        }
        answer(script.isEmpty() ? true : script.takeFirst());
    }
    void release(bool reachable)
    {
        Answer a = std::move(pending);
        pending = nullptr;
        a(reachable);
    }
};

const QString kChanged = QStringLiteral("Network status has been changed.");

// A resolver under the test's control: it records each question and answers only when told to.
struct ScriptedResolver {
    int asked = 0;
    std::function<void(RouteProbe::Addresses)> pending;

    RouteProbe::Resolver resolver()
    {
        return [this](const QString&, QObject*, std::function<void(RouteProbe::Addresses)> done) {
            ++asked;
            pending = std::move(done);
        };
    }
    void answer(const QStringList& addresses)
    {
        RouteProbe::Addresses found;
        for (const QString& a : addresses) {
            found.append(QHostAddress(a));
        }
        auto done = std::exchange(pending, nullptr);
        done(found);
    }
};
} // namespace

class TestNetworkWatch : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_logDir;

    int logCount(const QString& needle) const
    {
        QFile f(QMLogger::logFilePath());
        if (!f.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return int(QString::fromUtf8(f.readAll()).count(needle));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_logDir.isValid());
        QMLogger::initLogger(m_logDir.path());
    }

    void transitions_data()
    {
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QList<bool>>("changes");
        QTest::newRow("steady") << QList<bool>{true, true, true, true} << QList<bool>{};
        QTest::newRow("loss") << QList<bool>{true, false, false, false} << QList<bool>{false};
        QTest::newRow("loss and return") << QList<bool>{false, false, true, true} << QList<bool>{false, true};
        QTest::newRow("flapping") << QList<bool>{false, true, false, true} << QList<bool>{false, true, false, true};
    }
    void transitions()
    {
        QFETCH(QList<bool>, answers);
        QFETCH(QList<bool>, changes);
        auto* probe = new ScriptedProbe;
        probe->script = answers;
        NetworkWatch watch(probe);
        QVERIFY(watch.isNetworkAvailable());
        QSignalSpy spy(&watch, &NetworkWatch::networkStatusChanged);
        const int before = logCount(kChanged);
        for (int i = 0; i < answers.size(); ++i) {
            watch.checkNetwork();
        }
        QList<bool> seen;
        for (const QList<QVariant>& args : std::as_const(spy)) {
            seen << args.at(0).toBool();
        }
        QCOMPARE(seen, changes);
        QCOMPARE(logCount(kChanged), before + int(changes.size()));
        QCOMPARE(watch.isNetworkAvailable(), answers.last());
    }

    // A slow probe is not asked again while its answer is outstanding.
    void slowProbeNotDoubled()
    {
        auto* probe = new ScriptedProbe;
        probe->hold = true;
        NetworkWatch watch(probe);
        QSignalSpy spy(&watch, &NetworkWatch::networkStatusChanged);
        watch.checkNetwork();
        watch.checkNetwork();
        watch.checkNetwork();
        QCOMPARE(probe->asked, 1);
        probe->release(false);
        QCOMPARE(spy.size(), 1);
        watch.checkNetwork();
        QCOMPARE(probe->asked, 2);
    }

    void timerDrivesPolls()
    {
        auto* probe = new ScriptedProbe;
        probe->script = {true, false, false, true}; // then true for good
        NetworkWatch watch(probe);
        QSignalSpy spy(&watch, &NetworkWatch::networkStatusChanged);
        watch.start(20);
        QTRY_VERIFY(probe->asked >= 8);
        QCOMPARE(spy.size(), 2);
        QVERIFY(!spy.at(0).at(0).toBool());
        QVERIFY(spy.at(1).at(0).toBool());
    }

    // Every poll checks the route at once, whatever the resolver does: a stalled lookup neither
    // delays an answer nor starts a second lookup, and a failed one is no network loss.
    void routeCheckDoesNotWaitForTheResolver()
    {
        ScriptedResolver dns;
        QSet<QString> routed{QStringLiteral("203.0.113.7"), QStringLiteral("192.0.2.1")};
        auto* probe = new RouteProbe(QStringLiteral("probe.example"));
        probe->setResolver(dns.resolver());
        probe->setRouteCheck([&routed](const QHostAddress& a) { return routed.contains(a.toString()); });
        probe->setRefreshInterval(0);
        NetworkWatch watch(probe);
        QSignalSpy spy(&watch, &NetworkWatch::networkStatusChanged);
        auto poll = [&] {
            const int asked = dns.asked;
            watch.checkNetwork();
            const bool answered = QTest::qWaitFor([&watch] { return !watch.isProbing(); });
            return answered ? dns.asked - asked : -1;
        };

        // Never resolved yet, lookup stalled: a default route counts.
        QCOMPARE(poll(), 1);
        QCOMPARE(poll(), 0);
        QCOMPARE(spy.size(), 0);
        routed.remove(QStringLiteral("192.0.2.1"));
        poll();
        QCOMPARE(spy.size(), 1); // no route at all: lost
        routed.insert(QStringLiteral("192.0.2.1"));
        poll();
        QCOMPARE(spy.size(), 2);

        // Resolved: from now on the route to that address decides, poll by poll.
        dns.answer({QStringLiteral("203.0.113.7")});
        QCOMPARE(probe->addresses().size(), 1);
        QCOMPARE(poll(), 1); // looked up again (interval 0) ...
        dns.answer({});      // ... and failed: the address stands, nothing changes
        QCOMPARE(poll(), 1);
        QCOMPARE(spy.size(), 2);
        QVERIFY(watch.isNetworkAvailable());
        QCOMPARE(logCount(QStringLiteral("The probe host probe.example can not be resolved; its last known "
                                         "addresses stand.")),
                 1);

        // The route to the resolved address goes while the resolver hangs: noticed at the next poll.
        routed.remove(QStringLiteral("203.0.113.7"));
        poll();
        QCOMPARE(spy.size(), 3);
        QVERIFY(!watch.isNetworkAvailable());
        routed.insert(QStringLiteral("203.0.113.7"));
        poll();
        QCOMPARE(spy.size(), 4);
        QVERIFY(watch.isNetworkAvailable());

        // The host moves: the new address is used once it has resolved.
        dns.answer({QStringLiteral("198.51.100.9")});
        poll();
        QCOMPARE(spy.size(), 5);
        routed.insert(QStringLiteral("198.51.100.9"));
        poll();
        QCOMPARE(spy.size(), 6);
    }

    // The real probe, outside and inside network namespaces of our own (no root needed).
    void routeProbe_data()
    {
        QTest::addColumn<QString>("setup"); // empty: this namespace; else commands in a new one
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("loopback here") << QString() << QStringLiteral("localhost") << true;
        QTest::newRow("no interface up") << QStringLiteral("true") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("loopback only: loopback")
            << QStringLiteral("ip link set lo up") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("no default route")
            << QStringLiteral("ip link set lo up") << QStringLiteral("198.51.100.1") << false;
        QTest::newRow("default route") << QStringLiteral("ip link set lo up && ip route add default dev lo")
                                       << QStringLiteral("198.51.100.1") << true;
        // A name that does not resolve tells nothing about the network: the routes decide.
        QTest::newRow("unresolvable name, no route")
            << QStringLiteral("ip link set lo up") << QStringLiteral("probe.quillmere.invalid") << false;
        QTest::newRow("unresolvable name, default route")
            << QStringLiteral("ip link set lo up && ip route add default dev lo")
            << QStringLiteral("probe.quillmere.invalid") << true;
    }
    void routeProbe()
    {
        QFETCH(QString, setup);
        QFETCH(QString, host);
        QFETCH(bool, reachable);
        QProcess p;
        if (setup.isEmpty()) {
            p.start(QStringLiteral(QM_PROBE), {host});
        } else {
            QProcess check;
            check.start(QStringLiteral("unshare"), {QStringLiteral("-rmn"), QStringLiteral("true")});
            if (!check.waitForFinished(10000) || check.exitCode() != 0) {
                QM_SKIP_UNLESS_REQUIRED("unshare -rmn is not permitted here");
            }
            // The namespace's resolver says no at once (nothing listens on its port 53) instead of
            // letting the machine's name server time out unreached: the routes decide either way.
            const QString resolv = m_logDir.filePath(QStringLiteral("resolv.conf"));
            QFile conf(resolv);
            QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write("nameserver 127.0.0.1\noptions attempts:1\n");
            conf.close();
            p.start(QStringLiteral("unshare"), {QStringLiteral("-rmn"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                QStringLiteral("mount --bind \"$2\" /etc/resolv.conf && ") + setup +
                                                    QStringLiteral(" && exec \"$0\" \"$1\""),
                                                QStringLiteral(QM_PROBE), host, resolv});
        }
        QVERIFY(p.waitForFinished(30000));
        // The last line; the probe may log before it answers.
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
        QVERIFY2(p.exitCode() <= 1, qPrintable(QString::fromUtf8(p.readAllStandardError())));
        QCOMPARE(out, reachable ? QStringLiteral("reachable") : QStringLiteral("unreachable"));
    }
};

QM_TEST_MAIN(TestNetworkWatch, QCoreApplication)
#include "tst_networkwatch.moc"
