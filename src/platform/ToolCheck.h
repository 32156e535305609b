#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qm {

class ChildProcess;

// At start, before any login: do the tunnel tool, the copy tool and the browser launcher exist and run?
// Each launcher is run once with a version flag, all at once, each with a time-out; nothing blocks.
class ToolCheck : public QObject {
    Q_OBJECT
public:
    struct Tool {
        QString launcher; // path inside the resource directory
        QString program;  // the Debian program behind the launcher
        QString package;  // the Debian package that provides it
        QStringList versionArguments;
    };
    struct Result {
        Tool tool;
        bool ok = false;
        QString problem; // for the log: why it does not run
    };

    static QList<Tool> standardTools();

    explicit ToolCheck(const QString& resourceDir, QList<Tool> tools = standardTools(), QObject* parent = nullptr);
    ~ToolCheck() override;

    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    void start();
    const QList<Result>& results() const { return m_results; }
    QList<Result> missing() const;

Q_SIGNALS:
    // Once, when every tool has answered, failed or timed out.
    void finished();

private:
    void settle(int index, bool ok, const QString& problem);

    QString m_resourceDir;
    QList<Result> m_results;
    QList<ChildProcess*> m_children;
    int m_open = 0;
    int m_timeoutMs = 15000;
};

} // namespace qm
