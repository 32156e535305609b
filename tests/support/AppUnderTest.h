#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace qm::test {

// The real executable, offscreen, with a home, runtime and resource directory of its own and no
// session bus: nothing of the machine's user (a running Quillmere, its settings) is involved.
class AppUnderTest {
public:
    AppUnderTest();
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    bool writeServiceIni(const QByteArray& text) const;
    bool start(QProcess::ProcessChannelMode channels = QProcess::MergedChannels);
    void sendSignal(int signalNumber) const;
    QProcess& process() { return m_app; }

    QString settingsFile() const;
    QString logFile() const;
    QString logText() const;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_res;
    QProcess m_app;
};

} // namespace qm::test
