// A later launch hands its activation token to the running instance, which passes on only a
// plausible one: the token goes to the compositor as it stands.
#include "platform/SingleInstance.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;

class TestActivationToken : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A token passes unchanged only when it has no blank or control character and is not overlong;
    // otherwise, as with no token, the primary receives an empty string.
    void tokenReachesThePrimary_data()
    {
        QTest::addColumn<QByteArray>("launchToken");
        QTest::addColumn<QString>("received");
        QTest::newRow("no token") << QByteArray() << QString();
        QTest::newRow("desktop token") << QByteArray("sway-1f3e_9c/+=") << QStringLiteral("sway-1f3e_9c/+=");
        QTest::newRow("blank inside") << QByteArray("two words") << QString();
        QTest::newRow("control character") << QByteArray("tok\x01en") << QString();
        QTest::newRow("longer than any token") << QByteArray(300, 'a') << QString();
    }
    void tokenReachesThePrimary()
    {
        QFETCH(QByteArray, launchToken);
        QFETCH(QString, received);
        QTemporaryDir dir;
        // The first claim in the directory makes this the primary; the later instance with the
        // same directory becomes secondary and sends its request to it.
        SingleInstance primary(dir.path());
        QCOMPARE(primary.claim(), SingleInstance::Role::Primary);
        QSignalSpy asked(&primary, &SingleInstance::activationRequested);

        const QByteArray saved = qgetenv("XDG_ACTIVATION_TOKEN");
        // The guard restores the saved value even when a check below fails.
        auto restore = qScopeGuard([&saved] { qputenv("XDG_ACTIVATION_TOKEN", saved); });
        qputenv("XDG_ACTIVATION_TOKEN", launchToken);
        SingleInstance later(dir.path());
        QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
        // The request arrives through the event loop, so the count is waited for.
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), received);
    }
};

QM_TEST_MAIN(TestActivationToken, QCoreApplication)
#include "tst_activationtoken.moc"
