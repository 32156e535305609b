#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

namespace qm {

// One recipe for every tool we start: program and arguments apart (no shell), standard output and
// error merged on one pipe, standard input on another. Each child leads a process group of its own
// and the whole group is ended, so a launcher that runs its tool without exec leaves nothing
// behind; a guardian process ends the groups even when we are killed. A secret reaches the child
// through a pipe it inherits, never through its command line. Every outcome, a failed start
// included, is reported from the event loop, never from inside start().
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    // Returns "/dev/fd/N" for the tool's argument list; the secret is readable there once.
    QString addSecretInput(const QByteArray& secret);
    void setWorkingDirectory(const QString& dir);
    // Set in the child's environment, over what it inherits from us.
    void setEnvironmentVariable(const QString& name, const QString& value);
    void setPipes(bool withPipes);
    // Runs the child this much below our own CPU priority (a nice increment, 0 to 19).
    void setLowerPriority(int niceIncrement) { m_niceIncrement = niceIncrement; }
    // While a child still runs, a start is refused (failedToStart) and that child is left alone.
    void start(const QString& program, const QStringList& arguments);
    void write(const QByteArray& data);
    // Asks the whole group to end (SIGTERM) and kills it (SIGKILL) if the leader is still there
    // after `graceMs`. Returns at once; ended() follows as usual.
    void stop(int graceMs);
    // For an owner that goes away: nothing more is reported to anyone, the group is stopped as by
    // stop(), and this object deletes itself once the child has been reaped.
    void dispose(int graceMs);
    bool isRunning() const;
    qint64 pid() const;
    QString program() const { return m_program; }

Q_SIGNALS:
    void output(const QByteArray& chunk);
    // Emitted once when a started child has ended, after all of its output.
    void ended(int exitCode, bool crashed);
    // Emitted instead of ended() when the child could not be started.
    void failedToStart(const QString& error);
    // The grace of stop() ran out and the group was killed.
    void killedAfterGrace();

private:
    void closeSecretFds();
    void drain();
    void onFinished(int code, QProcess::ExitStatus status);
    void reportFailureLater(const QString& error);
    void endGroup();

    QProcess* m_process; // outlives us while the child still runs, so that nothing waits for it
    QString m_program;
    QList<int> m_secretFds;
    QTimer m_graceTimer;
    qint64 m_group = 0;
    int m_niceIncrement = 0;
    bool m_withPipes = true;
    bool m_endReported = false;
    bool m_disposed = false;
};

} // namespace qm
