#include "platform/LoginSecret.h"
#include "support/TestMain.h"

#include <QCoreApplication>

using namespace qm;

class TestLoginSecret : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Whoever holds the secret, or a copy of its bytes that a tool start took, reads zeros once it
    // is forgotten or its last handle goes.
    void wipeReachesEveryHolder_data()
    {
        QTest::addColumn<bool>("dropLastHandle");
        QTest::addRow("forget") << false;
        QTest::addRow("last handle dropped") << true;
    }
    void wipeReachesEveryHolder()
    {
        QFETCH(bool, dropLastHandle);
        const QByteArray password = QStringLiteral("pass wörd 1").toUtf8();
        LoginSecretPtr secret = LoginSecret::make(QString::fromUtf8(password));
        LoginSecretPtr other = secret;
        QByteArray handedOver = secret->bytes();
        const QByteArray second = other->bytes();
        QCOMPARE(handedOver, password);

        if (dropLastHandle) {
            secret.reset();
            other.reset();
        } else {
            secret->forget();
            QVERIFY(other->isForgotten());
            QVERIFY(other->bytes().isEmpty());
        }
        QCOMPARE(handedOver, QByteArray(password.size(), '\0'));
        QCOMPARE(second, QByteArray(password.size(), '\0'));
    }
};

QM_TEST_MAIN(TestLoginSecret, QCoreApplication)
#include "tst_loginsecret.moc"
