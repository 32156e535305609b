// When the login may start, without any window: the tool check with stand-in launchers, the
// directory's arrival, and which of the window's values are the user's to save.
#include "platform/QMLogger.h"
#include "session/StartupGate.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qm;
using namespace qm::test;

// Drives StartupGate directly. Each test builds its own gate, so the opened signal and the blocked
// state never carry over between rows.
class TestStartupGate : public QObject {
    Q_OBJECT
private:
    // Holds one launcher directory per set of missing tools for the whole test case.
    QTemporaryDir m_dir;

    // Launchers that answer their version flag; the ones named in `missing` are left out.
    ToolPaths toolsWithout(const QStringList& missing)
    {
        // The join keeps rows apart: {"zazi"} gives "zazi-tools", and the empty list gives
        // "-tools". Launchers written for one row can then never answer in another.
        const QString dir = m_dir.filePath(missing.join(QLatin1Char('-')) + QStringLiteral("-tools"));
        const ToolPaths paths = ToolPaths::inDirectory(dir);
        const QList<std::pair<QString, QString>> launchers{{QStringLiteral("radu"), paths.radu},
                                                           {QStringLiteral("zazi"), paths.zazi},
                                                           {QStringLiteral("browser"), paths.browser}};
        // Each parent directory is made even for a left-out tool. That way only the launcher
        // itself is absent, not its path.
        for (const auto& [name, path] : launchers) {
            QDir().mkpath(QFileInfo(path).path());
            if (!missing.contains(name)) {
                // The script prints 1.0 whatever arguments it gets, which is enough to answer a
                // version flag.
                writeTestFile(path, "#!/bin/sh\necho 1.0\n", true);
            }
        }
        return paths;
    }

private Q_SLOTS:
    void opensOnceTheDirectoryAndTheToolsHaveAnswered()
    {
        // With these arguments the check has finished by the time startToolCheck returns, as the
        // next assertion shows.
        StartupGate gate(ToolPaths(), false);
        QSignalSpy opened(&gate, &StartupGate::opened);
        gate.startToolCheck();
        QVERIFY(gate.areToolsChecked());
        QCOMPARE(opened.size(), 0); // the directory is still loading
        gate.directoryLoaded();
        QCOMPARE(opened.size(), 1);
        QVERIFY(gate.isOpen());
        // A second arrival must not emit opened again.
        gate.directoryLoaded(); // once only
        QCOMPARE(opened.size(), 1);
        QVERIFY(!gate.isLoginBlocked());
    }

    void toolCheck_data()
    {
        QTest::addColumn<QStringList>("missing");
        // The names reported differ from the launcher names: zazi is reported as pscp, radu as
        // plink and browser as chromium. A missing browser is still reported to the user but does
        // not block the login.
        QTest::addColumn<QStringList>("reported"); // the Debian programs named to the user
        QTest::addColumn<bool>("blocked");
        QTest::addRow("all there") << QStringList() << QStringList() << false;
        QTest::addRow("copy tool missing") << QStringList{u"zazi"_qs} << QStringList{u"pscp"_qs} << true;
        QTest::addRow("tunnel tool missing") << QStringList{u"radu"_qs} << QStringList{u"plink"_qs} << true;
        // The tunnel still serves a browser of the user's own.
        QTest::addRow("browser missing") << QStringList{u"browser"_qs} << QStringList{u"chromium"_qs} << false;
    }

    void toolCheck()
    {
        QFETCH(QStringList, missing);
        QFETCH(QStringList, reported);
        QFETCH(bool, blocked);
        // The directory arrives first here, so the opened signal awaited below comes from the tool
        // check finishing, which may take a while.
        StartupGate gate(toolsWithout(missing), true);
        QSignalSpy opened(&gate, &StartupGate::opened);
        QSignalSpy toolsMissing(&gate, &StartupGate::toolsMissing);
        gate.directoryLoaded();
        gate.startToolCheck();
        QVERIFY(opened.wait(20000));
        QStringList programs;
        // When every tool is there, toolsMissing may never be emitted. The empty list then matches
        // the empty reported column.
        if (!toolsMissing.isEmpty()) {
            for (const ToolCheck::Result& r : toolsMissing.constFirst().at(0).value<QList<ToolCheck::Result>>()) {
                programs << r.tool.program;
            }
        }
        QCOMPARE(programs, reported);
        QCOMPARE(gate.isLoginBlocked(), blocked);
    }

    void valuesToSave_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("keyringAnswered");
        QTest::addColumn<bool>("passwordEdited");
        QTest::addColumn<bool>("regionKept");
        QTest::addColumn<bool>("passwordKept");
        // The region is kept only once the gate is open. The password is dropped only when the
        // keyring gave no answer and the user did not type one.
        QTest::addRow("start-up over, keyring answered") << true << true << false << true << true;
        QTest::addRow("directory still loading") << false << true << false << false << true;
        QTest::addRow("keyring silent, password untouched") << true << false << false << true << false;
        QTest::addRow("keyring silent, password typed") << true << false << true << true << true;
    }

    void valuesToSave()
    {
        QFETCH(bool, open);
        QFETCH(bool, keyringAnswered);
        QFETCH(bool, passwordEdited);
        QFETCH(bool, regionKept);
        QFETCH(bool, passwordKept);
        StartupGate gate(ToolPaths(), false);
        // The tool check comes before directoryLoaded, so that in the open rows the gate really
        // opens.
        gate.startToolCheck();
        if (open) {
            gate.directoryLoaded();
        }
        gate.passwordRead(keyringAnswered);
        const LoginSettings::Values shown{true, u"id"_qs, u"pw"_qs, u"香港"_qs};
        const LoginSettings::Values saved = gate.valuesToSave(shown, passwordEdited);
        // The login id is expected back unchanged in every row.
        QCOMPARE(saved.loginId, shown.loginId);
        QCOMPARE(saved.region.has_value(), regionKept);
        QCOMPARE(saved.password.has_value(), passwordKept);
    }
};

QM_TEST_MAIN(TestStartupGate, QCoreApplication)
#include "tst_startupgate.moc"
