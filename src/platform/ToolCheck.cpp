/*
 * Checks that each bundled launcher exists and runs. start() runs every launcher found in the
 * resource directory with its version arguments, all at once, each under a single-shot timer owned
 * by its child process. A missing launcher, a failed start, a crashed or non-zero exit and a
 * time-out all end in settle(), which keeps only the first outcome per tool, logs it and counts
 * m_open down. finished is emitted when that count reaches zero; before then, tools not yet
 * settled still read as not ok.
 */
#include "platform/ToolCheck.h"

#include "platform/ChildProcess.h"
#include "platform/QMLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace qm {

// Launcher paths are relative; start() resolves them against the resource directory.
QList<ToolCheck::Tool> ToolCheck::standardTools()
{
    return {
        {QStringLiteral("radu"), QStringLiteral("plink"), QStringLiteral("putty-tools"), {QStringLiteral("-V")}},
        {QStringLiteral("zazi"), QStringLiteral("pscp"), QStringLiteral("putty-tools"), {QStringLiteral("-V")}},
        {QStringLiteral("Chromium.app/Contents/MacOS/Chromium"),
         QStringLiteral("chromium"),
         QStringLiteral("chromium"),
         {QStringLiteral("--version")}},
    };
}

ToolCheck::ToolCheck(const QString& resourceDir, QList<Tool> tools, QObject* parent)
    : QObject(parent)
    , m_resourceDir(resourceDir)
{
    for (Tool& tool : tools) {
        // Every result starts not ok with an empty problem, which is the pair settle() reads as
        // unsettled.
        m_results.append({std::move(tool), false, QString()});
    }
}

ToolCheck::~ToolCheck() = default;

// Also lists tools not yet settled when called before finished.
QList<ToolCheck::Result> ToolCheck::missing() const
{
    QList<Result> out;
    for (const Result& result : m_results) {
        if (!result.ok) {
            out.append(result);
        }
    }
    return out;
}

void ToolCheck::start()
{
    // Each first outcome passed to settle() lowers this by one.
    m_open = int(m_results.size());
    if (m_open == 0) {
        // Even with no tools, finished comes from the event loop after start() returns, as it does
        // when there are tools.
        QTimer::singleShot(0, this, &ToolCheck::finished);
        return;
    }
    for (int i = 0; i < m_results.size(); ++i) {
        const QString path = QDir(m_resourceDir).filePath(m_results[i].tool.launcher);
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable()) {
            // Reported after start() returns, like the answers of the tools that do start.
            QTimer::singleShot(0, this, [this, i] { settle(i, false, QStringLiteral("launcher missing")); });
            continue;
        }
        auto* child = new ChildProcess(this);
        m_children.append(child);
        // The timer is owned by the child, so it goes away with the child.
        auto* timer = new QTimer(child);
        timer->setSingleShot(true);
        // The time-out stops the child and reports it; an ended signal that follows is then
        // dropped by settle().
        connect(timer, &QTimer::timeout, child, [this, i, child] {
            child->stop(0);
            settle(i, false, QStringLiteral("no answer in time"));
        });
        connect(child, &ChildProcess::failedToStart, this,
                [this, i](const QString& error) { settle(i, false, QStringLiteral("does not start: ") + error); });
        connect(child, &ChildProcess::ended, this, [this, i](int exitCode, bool crashed) {
            if (crashed || exitCode != 0) {
                // A crash is logged as code -1, e.g. "ended with code -1".
                settle(i, false, QStringLiteral("ended with code %1").arg(crashed ? -1 : exitCode));
            } else {
                settle(i, true, QString());
            }
        });
        // Armed before the child starts, so a launch that never gets going is still bounded; if an
        // outcome comes first, the later time-out is ignored by settle().
        timer->start(m_timeoutMs);
        child->start(path, m_results[i].tool.versionArguments);
    }
}

void ToolCheck::settle(int index, bool ok, const QString& problem)
{
    Result& result = m_results[index];
    // Every failing call passes a non-empty problem, so a settled tool always has ok set or a
    // problem, e.g. a time-out followed by the child's end.
    if (!result.problem.isEmpty() || result.ok) {
        return; // already settled (an end after its time-out)
    }
    result.ok = ok;
    result.problem = ok ? QString() : problem;
    QM_LOG(QStringLiteral("%1 (%2): %3")
               .arg(result.tool.launcher, result.tool.program, ok ? QStringLiteral("ok") : result.problem));
    if (--m_open == 0) {
        Q_EMIT finished();
    }
}

} // namespace qm
