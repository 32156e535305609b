/*
 * Runs the real quillmere binary as a child process, offscreen, with its own temporary home and
 * resource directories and no session bus, and gives tests the paths of its settings file and log.
 * A test writes service.ini into the resource directory before start() and can send signals while
 * the process runs. The destructor kills the process if it is still running.
 */
#include "support/AppUnderTest.h"

#include <QFile>
#include <QProcessEnvironment>

#include <csignal>

namespace qm::test {

AppUnderTest::AppUnderTest() = default;

AppUnderTest::~AppUnderTest()
{
    // A failed check leaves the app running: it must not outlive the test.
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        // Waits at most 5 s, so a stuck child cannot hang teardown.
        m_app.waitForFinished(5000);
    }
}

bool AppUnderTest::writeServiceIni(const QByteArray& text) const
{
    QFile ini(m_res.filePath(QStringLiteral("service.ini")));
    // False if the file cannot be opened or fewer bytes were written than the text holds.
    return ini.open(QIODevice::WriteOnly) && ini.write(text) == text.size();
}

bool AppUnderTest::start(QProcess::ProcessChannelMode channels)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    env.insert(QStringLiteral("QUILLMERE_RESOURCE_DIR"), m_res.path());
    // The offscreen platform needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without the bus address the child cannot reach the user's session bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_app.setProcessEnvironment(env);
    m_app.setProcessChannelMode(channels);
    // When only stderr is forwarded, stdout is sent to the null device.
    if (channels == QProcess::ForwardedErrorChannel) {
        m_app.setStandardOutputFile(QProcess::nullDevice());
    }
    // QM_BIN_DIR is joined to the name by literal concatenation at compile time.
    m_app.start(QStringLiteral(QM_BIN_DIR "/quillmere"), {});
    // True once the process has started; it may still exit right after.
    return m_app.waitForStarted();
}

// POSIX kill lets any signal number reach the child's pid, not only the termination QProcess
// offers.
void AppUnderTest::sendSignal(int signalNumber) const
{
    ::kill(pid_t(m_app.processId()), signalNumber);
}

QString AppUnderTest::settingsFile() const
{
    // Lies under the XDG_CONFIG_HOME that start() sets.
    return m_home.filePath(QStringLiteral("config/Quillmere/Quillmere.ini"));
}

QString AppUnderTest::logFile() const
{
    // Lies under the XDG_DATA_HOME that start() sets.
    return m_home.filePath(QStringLiteral("data/Quillmere/quillmere.log"));
}

QString AppUnderTest::logText() const
{
    QFile f(logFile());
    // Empty while the log file does not exist.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace qm::test
