// Which desktop notice a change of the tunnel or of the network calls for, and that nothing is
// told once the session is ending. The session's signals are played by the test.
#include "session/LoginSession.h"
#include "session/SessionNotices.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace qm;

namespace {
enum Step { Connecting, Connected, Disconnected, NetworkLost, NetworkBack };
}

class TestSessionNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notices_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QList<int>>("kinds");
        const auto kind = [](NoticeKind k) { return int(k); };
        QTest::addRow("first connection")
            << QList<int>{Connecting, Connected} << QList<int>{kind(NoticeKind::Connected)};
        QTest::addRow("tunnel lost and back")
            << QList<int>{Connected, Disconnected, Connecting, Connected}
            << QList<int>{kind(NoticeKind::Connected), kind(NoticeKind::ConnectionLost), kind(NoticeKind::Connected)};
        // The network's own notice says it; the link's end follows from it.
        QTest::addRow("network lost") << QList<int>{Connected, NetworkLost, Disconnected, NetworkBack}
                                      << QList<int>{kind(NoticeKind::Connected), kind(NoticeKind::NetworkLost),
                                                    kind(NoticeKind::NetworkBack)};
        // The old tunnel carries until the new one is up: only the new relay is told.
        QTest::addRow("relay chosen from the menu")
            << QList<int>{Connected, Connecting, Connected}
            << QList<int>{kind(NoticeKind::Connected), kind(NoticeKind::Connected)};
        QTest::addRow("a failed attempt while disconnected") << QList<int>{Connecting, Disconnected} << QList<int>{};
        QTest::addRow("the same state twice")
            << QList<int>{Connected, Connected} << QList<int>{kind(NoticeKind::Connected)};
    }

    void notices()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, kinds);
        LoginSession session(ToolPaths(), nullptr, ServiceEndpoints::defaults(), LoginSession::Options());
        SessionNotices notices(&session);
        QList<int> seen;
        connect(&notices, &SessionNotices::notice, this, [&seen](NoticeKind k, const QString&) { seen << int(k); });
        for (int step : std::as_const(steps)) {
            switch (step) {
            case Connecting:
                Q_EMIT session.stateChanged(ConnectionState::Connecting);
                break;
            case Connected:
                Q_EMIT session.stateChanged(ConnectionState::Connected);
                QTRY_VERIFY(seen.contains(int(NoticeKind::Connected))); // it comes after the others' reaction
                break;
            case Disconnected:
                Q_EMIT session.stateChanged(ConnectionState::Disconnected);
                break;
            case NetworkLost:
                session.networkStatusChanged(false); // as the watch tells the session first
                notices.networkStatusChanged(false);
                break;
            case NetworkBack:
                notices.networkStatusChanged(true);
                break;
            }
            QCoreApplication::processEvents();
        }
        QCOMPARE(seen, kinds);
    }

    void nothingOnceTheSessionEnds()
    {
        LoginSession session(ToolPaths(), nullptr, ServiceEndpoints::defaults(), LoginSession::Options());
        SessionNotices notices(&session);
        QSignalSpy spy(&notices, &SessionNotices::notice);
        session.stopSupervision();
        Q_EMIT session.stateChanged(ConnectionState::Connected);
        notices.networkStatusChanged(false);
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
    }
};

QM_TEST_MAIN(TestSessionNotices, QCoreApplication)
#include "tst_sessionnotices.moc"
