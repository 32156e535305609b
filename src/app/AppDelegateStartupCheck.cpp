// Failures a user can act on: missing tools at start, a browser that does not start.
#include "app/AppDelegate.h"
#include "app/LoginWindow.h"
#include "platform/AlertDetails.h"
#include "platform/QMLogger.h"
#include "platform/ToolCheck.h"
#include "ui/AlertPresenter.h"

namespace qm {

namespace {
const QString kToolMissingTitle = QStringLiteral("必要なプログラムがありません");
const QString kToolMissingText = QStringLiteral("Quillmereの実行に必要なプログラムが見つかりません。");
const QString kBrowserTitle = QStringLiteral("ブラウザを起動できません");
const QString kBrowserText =
    QStringLiteral("ブラウザを起動できませんでした。接続は維持されています。メニューから終了できます。");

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

void AppDelegate::checkTools(std::function<void()> then)
{
    if (!m_services.checkTools) {
        m_toolsChecked = true;
        then();
        return;
    }
    // Absolute launcher paths: the check's directory does not matter.
    auto* check = new ToolCheck(QString(), toolsAt(m_services.tools), this);
    connect(check, &ToolCheck::finished, this, [this, check, then = std::move(then)] {
        check->deleteLater();
        m_toolsChecked = true;
        const QList<ToolCheck::Result> missing = check->missing();
        if (!missing.isEmpty() && !m_terminating) {
            QStringList details;
            for (const ToolCheck::Result& result : missing) {
                // Without the tunnel or the copy tool no login can succeed; without the browser the
                // tunnel still serves a browser of the user's own.
                if (result.tool.program != QLatin1String("chromium")) {
                    m_loginBlocked = true;
                }
                details << AlertDetails::text(AlertCause::ToolMissing, result.tool.program, result.tool.package);
            }
            QM_LOG(QStringLiteral("required tools missing: %1").arg(missing.size()));
            m_services.alerts->runModal({kToolMissingTitle, kToolMissingText, {}, details.join(QLatin1Char('\n'))});
        }
        then();
    });
    check->start();
}

void AppDelegate::chromeFailedToStart(const QString& error)
{
    QM_LOG(QStringLiteral("browser did not start: ") + error);
    if (m_terminating) {
        return;
    }
    const QString detail =
        AlertDetails::text(AlertCause::ToolMissing, QStringLiteral("chromium"), QStringLiteral("chromium"));
    // The tunnel stays up and the status item stays: the user may use another browser or quit.
    m_services.alerts->runModal({kBrowserTitle, kBrowserText, {}, detail});
}

} // namespace qm
