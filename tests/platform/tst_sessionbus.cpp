// Which session bus the app and its children use when the environment names none.
#include "platform/SessionBus.h"
#include "support/TestMain.h"

#include <QLocalServer>
#include <QTemporaryDir>

using namespace qm;

class TestSessionBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the address in the environment, whether something listens at the user's bus
    // socket, the choice expected, and the variable's value after settle.
    void choice_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("userBus");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("after"); // "<bus>" stands for the user's bus socket
        // An address that is already set is kept as it is, whether or not a user bus exists.
        QTest::addRow("named") << QByteArray("unix:path=/x") << true << int(SessionBus::Choice::FromEnvironment)
                               << QByteArray("unix:path=/x");
        // With no address but a listener at $XDG_RUNTIME_DIR/bus, settle points the variable at
        // that socket.
        QTest::addRow("unset, user bus") << QByteArray() << true << int(SessionBus::Choice::UserBus)
                                         << QByteArray("unix:path=<bus>");
        // With neither an address nor a listener, the variable is set to a disabled address rather
        // than left unset.
        QTest::addRow("unset, no user bus")
            << QByteArray() << false << int(SessionBus::Choice::Disabled) << QByteArray("disabled:");
    }

    void choice()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, userBus);
        QFETCH(int, expected);
        QFETCH(QByteArray, after);
        // A temporary runtime directory puts the user's bus socket at a path the test controls.
        QTemporaryDir runtime;
        QLocalServer bus;
        const QString socket = runtime.filePath(QStringLiteral("bus"));
        if (userBus) {
            QVERIFY(bus.listen(socket));
        }
        // settle reads the environment, so both variables are set before it is called.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        if (address.isEmpty()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        }
        const SessionBus::Choice choice = SessionBus::settle();
        QCOMPARE(int(choice), expected);
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), after.replace("<bus>", socket.toUtf8()));
        // describe gives an empty text only when the address came from the environment.
        QCOMPARE(SessionBus::describe(choice).isEmpty(), choice == SessionBus::Choice::FromEnvironment);
    }

    // An empty address is no address; a file that is not a socket is no bus.
    void emptyAddressAndPlainFile()
    {
        QTemporaryDir runtime;
        // A regular file stands at the socket path, so there is a name at that path but nothing
        // listening on it.
        QFile plain(runtime.filePath(QStringLiteral("bus")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // The address is set but empty. It counts as unset, and the plain file does not count as a
        // user bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "");
        QCOMPARE(SessionBus::settle(), SessionBus::Choice::Disabled);
    }
};

QM_TEST_MAIN(TestSessionBus, QCoreApplication)
#include "tst_sessionbus.moc"
