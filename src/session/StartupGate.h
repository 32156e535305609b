#pragma once

#include "platform/ToolCheck.h"
#include "platform/ToolPaths.h"
#include "session/LoginSettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace qm {

// Decides when a login may start: the data directory is ours, the tools answered their check, the
// directory has loaded. A missing tunnel or copy tool, or a data directory of another user, keeps
// the login off for the whole run. The keyring's answer to the start-up read is kept here too: only
// a password the keyring gave (or the user typed) is the user's choice to save.
class StartupGate : public QObject {
    Q_OBJECT
public:
    // `checkTools` off: the tools count as checked at once (tests with stand-in tools).
    StartupGate(const ToolPaths& tools, bool checkTools, QObject* parent = nullptr);
    ~StartupGate() override;

    // Starts the log in the data directory when that is usable; logs what the check found.
    void checkDataDirectory();
    // Runs each tool once with a version flag; toolsMissing may follow, then opened().
    void startToolCheck();
    void directoryLoaded();
    // `answered`: the keyring answered (with or without a password) rather than timing out.
    void passwordRead(bool answered);

    bool areToolsChecked() const { return m_toolsChecked; }
    bool isDirectoryLoaded() const { return m_directoryLoaded; }
    bool isPasswordLoaded() const { return m_passwordLoaded; }
    bool isLoginBlocked() const { return m_loginBlocked; }
    // Start-up is over: the controls may be used (unless the login is blocked).
    bool isOpen() const { return m_open; }
    // Empty unless the data directory is not usable; the log line that said why.
    const QString& dataDirectoryProblem() const { return m_dataDirProblem; }
    // What of the window's values is the user's choice to save: not a region the pop-up showed
    // before start-up was over, nor a password the keyring never gave and the user never typed.
    LoginSettings::Values valuesToSave(LoginSettings::Values shown, bool passwordEdited) const;

Q_SIGNALS:
    // Tools that do not run; a missing browser does not block the login, the tunnel serves a
    // browser of the user's own.
    void toolsMissing(const QList<qm::ToolCheck::Result>& missing);
    // Once: the directory has loaded and the tools have answered.
    void opened();

private:
    void toolsChecked(const QList<ToolCheck::Result>& missing);
    void openIfReady();

    ToolPaths m_tools;
    bool m_checkTools;
    std::unique_ptr<ToolCheck> m_check;
    QString m_dataDirProblem;
    bool m_toolsChecked = false;
    bool m_directoryLoaded = false;
    bool m_passwordLoaded = false;
    bool m_loginBlocked = false;
    bool m_open = false;
};

} // namespace qm
