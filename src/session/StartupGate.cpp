#include "session/StartupGate.h"

#include "diagnostics/QMEnv.h"
#include "platform/QMLogger.h"

namespace qm {

namespace {
QList<ToolCheck::Tool> toolsAt(const ToolPaths& paths)
{
    QList<ToolCheck::Tool> tools = ToolCheck::standardTools();
    // Same order as the standard list: tunnel tool, copy tool, browser launcher.
    const QStringList launchers{paths.radu, paths.zazi, paths.browser};
    for (int i = 0; i < tools.size() && i < launchers.size(); ++i) {
        tools[i].launcher = launchers[i];
    }
    return tools;
}
} // namespace

StartupGate::StartupGate(const ToolPaths& tools, bool checkTools, QObject* parent)
    : QObject(parent)
    , m_tools(tools)
    , m_checkTools(checkTools)
{
}

StartupGate::~StartupGate() = default;

void StartupGate::checkDataDirectory()
{
    const QMEnv::DirectoryCheck dataDir = QMEnv::checkQuillmereDir();
    if (dataDir.usable) {
        QMLogger::initLogger(QMEnv::getQuillmereDir());
    } else {
        m_dataDirProblem = dataDir.line;
        m_loginBlocked = true;
    }
    if (!dataDir.line.isEmpty()) {
        // Part of the application's start as the log has always shown it.
        QM_LOG_AS("applicationDidFinishLaunching", dataDir.line);
    }
}

void StartupGate::startToolCheck()
{
    if (!m_checkTools) {
        toolsChecked({});
        return;
    }
    // Absolute launcher paths: the check's directory does not matter.
    m_check = std::make_unique<ToolCheck>(QString(), toolsAt(m_tools));
    connect(m_check.get(), &ToolCheck::finished, this, [this] {
        // The check is done with once its signal has returned.
        ToolCheck* check = m_check.release();
        check->deleteLater();
        toolsChecked(check->missing());
    });
    m_check->start();
}

void StartupGate::toolsChecked(const QList<ToolCheck::Result>& missing)
{
    m_toolsChecked = true;
    if (!missing.isEmpty()) {
        for (const ToolCheck::Result& result : missing) {
            // Without the tunnel or the copy tool no login can succeed.
            if (result.tool.program != QLatin1String("chromium")) {
                m_loginBlocked = true;
            }
        }
        QM_LOG(QStringLiteral("required tools missing: %1").arg(missing.size()));
        Q_EMIT toolsMissing(missing);
    }
    openIfReady();
}

void StartupGate::directoryLoaded()
{
    m_directoryLoaded = true;
    openIfReady();
}

void StartupGate::passwordRead(bool answered)
{
    m_passwordLoaded = answered;
}

LoginSettings::Values StartupGate::valuesToSave(LoginSettings::Values shown, bool passwordEdited) const
{
    if (!m_open) {
        shown.region.reset();
    }
    if (!m_passwordLoaded && !passwordEdited) {
        shown.password.reset();
    }
    return shown;
}

void StartupGate::openIfReady()
{
    if (!m_directoryLoaded || !m_toolsChecked || m_open) {
        return;
    }
    m_open = true;
    Q_EMIT opened();
}

} // namespace qm
