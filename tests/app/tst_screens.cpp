#include "app/LoginWindow.h"
#include "app/MeasurementView.h"
#include "platform/AlertDetails.h"
#include "platform/DesktopNotifier.h"
#include "platform/widgets/AlertPresenter.h"
#include "support/PrivateBus.h"
#include "support/StandInNotifications.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

using namespace qm;

namespace {
QString shotPath(const QString& name)
{
    const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR", QDir::temp().filePath(QStringLiteral("shots")));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

bool save(QWidget* widget, const QString& name)
{
    const QString path = shotPath(name);
    const bool ok = widget->grab().save(path);
    qInfo("screenshot: %s", qPrintable(path));
    return ok;
}
} // namespace

// Pictures of the new states for the documentation, each checked for what it must show.
class TestScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The login window while the directory loads: the id typed already, the login waiting.
    void loginWindowWhileLoading()
    {
        LoginWindow window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        window.setDirectoryLoading(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClicks(window.focusWidget(), u"user01"_qs);
        QCOMPARE(window.loginId(), u"user01"_qs);
        QVERIFY(!window.findChild<QWidget*>(u"buttonLogin"_qs)->isEnabled());
        QCOMPARE(window.findChild<QLabel*>(u"labelProgress"_qs)->text(), u"サーバーリストを取得しています…"_qs);
        QVERIFY(save(&window, u"login-loading.png"_qs));
    }

    // The login window during the speed test, one row per relay; the window keeps its size.
    void loginWindowMeasuring()
    {
        LoginWindow window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        window.setLoginId(u"user01"_qs);
        window.setRegions({u"すべて"_qs}, 0);
        window.setBusy(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SshServerList servers;
        for (int i = 0; i < 6; ++i) {
            servers.append(std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(i + 2), u"2022"_qs,
                                                       u"東京サーバー%1"_qs.arg(i + 1, 2, 10, QLatin1Char('0'))));
        }
        window.showProgress(u"接続スピードを測定しています..."_qs, 0, 60);
        window.showMeasurement(servers);
        QApplication::processEvents();
        const QSize measuring = window.size();
        MeasurementView* view = window.measurementView();
        view->setResult(servers[0].get(), true, 190.0);
        view->setResult(servers[1].get(), false, 0.0);
        view->setCopyProgress(servers[2].get(), 0.6);
        view->setCopyProgress(servers[3].get(), 0.3);
        view->setElapsed(6);
        QApplication::processEvents();
        QCOMPARE(window.size(), measuring);
        QVERIFY(save(&window, u"login-measurement.png"_qs));
    }

    void measurement()
    {
        QWidget window;
        window.setWindowTitle(u"Quillmere v3.4.1"_qs);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MeasurementView(&window);
        layout->addWidget(view);
        SshServerList servers;
        const QStringList names{u"香港サーバー01"_qs, u"香港サーバー02"_qs, u"東京サーバー01"_qs, u"東京サーバー02"_qs,
                                u"大阪サーバー01"_qs};
        for (int i = 0; i < names.size(); ++i) {
            servers.append(std::make_shared<SshServer>(QStringLiteral("127.0.0.%1").arg(i + 2), u"2022"_qs, names[i]));
        }
        view->setServers(servers);
        view->setCopyProgress(servers[0].get(), 1.0);
        view->setResult(servers[0].get(), true, 190.0);
        view->setResult(servers[1].get(), false, 0.0);
        view->setCopyProgress(servers[2].get(), 0.62);
        view->setCopyProgress(servers[3].get(), 0.35);
        view->setCopyProgress(servers[4].get(), 0.8);
        view->setElapsed(7);
        window.resize(420, window.sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(save(&window, u"measurement.png"_qs));
        QCOMPARE(view->speedText(servers[1].get()), u"失敗"_qs);
    }

    // The real message box: the fixed text stays whole and the cause follows it.
    void alertWithDetail()
    {
        MessageBoxAlertPresenter presenter;
        const QString fixed =
            u"サーバーにアクセスできません。オプションより接続先地域を変更して、ログインを再度試してください。"_qs;
        const QString detail = AlertDetails::text(AlertCause::ToolMissing, u"plink"_qs, u"putty-tools"_qs);
        QString shown;
        bool saved = false;
        QTimer::singleShot(300, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            shown = box->informativeText();
            saved = save(box, u"alert-detail.png"_qs);
            box->button(QMessageBox::Ok)->click();
        });
        const int answer = presenter.runModal({u"サーバーにアクセスできません"_qs, fixed, {}, detail});
        QCOMPARE(answer, AlertPresenter::FirstButton);
        QVERIFY(saved);
        QCOMPARE(shown, fixed + u"\n\n"_qs + detail);
    }

    // A notice as the desktop's notification service receives it, drawn as a bubble and kept as text.
    void notificationAsReceived()
    {
        test::PrivateBus bus;
        QVERIFY(bus.isUp());
        test::StandInNotifications service;
        QVERIFY(service.registerOn(bus.connect(u"service"_qs)));
        DesktopNotifier notifier(bus.connect(u"client"_qs));
        notifier.notify(NoticeKind::ConnectionLost);
        QTRY_COMPARE(service.calls().size(), 1);
        const auto call = service.calls().at(0);

        QFrame bubble;
        bubble.setFrameShape(QFrame::StyledPanel);
        bubble.setStyleSheet(u"QFrame { background: #2b2b2b; } QLabel { color: #f0f0f0; }"_qs);
        auto* layout = new QVBoxLayout(&bubble);
        auto* app = new QLabel(call.appName, &bubble);
        auto* summary = new QLabel(u"<b>%1</b>"_qs.arg(call.summary.toHtmlEscaped()), &bubble);
        auto* body = new QLabel(call.body, &bubble);
        body->setWordWrap(true);
        layout->addWidget(app);
        layout->addWidget(summary);
        layout->addWidget(body);
        bubble.resize(360, bubble.sizeHint().height());
        bubble.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bubble));
        QVERIFY(save(&bubble, u"notification.png"_qs));

        QFile text(shotPath(u"notification.txt"_qs));
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write(QStringLiteral("Notify(app_name=%1, replaces_id=%2, app_icon=%3, summary=%4, body=%5)\n")
                       .arg(call.appName)
                       .arg(call.replacesId)
                       .arg(call.icon, call.summary, call.body)
                       .toUtf8());
    }
};

QM_TEST_MAIN(TestScreens, QApplication)
#include "tst_screens.moc"
