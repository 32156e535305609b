#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

namespace qm {

// One recipe for every tool we start: program and arguments apart (no shell), standard output and
// error merged on one pipe, standard input on another, and the child dies with us. A secret reaches
// the child through a pipe it inherits, never through its command line.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    ~ChildProcess() override;

    // Returns "/dev/fd/N" for the tool's argument list; the secret is readable there once.
    QString addSecretInput(const QByteArray& secret);
    void setWorkingDirectory(const QString& dir);
    void setPipes(bool withPipes);
    void start(const QString& program, const QStringList& arguments);
    void write(const QByteArray& data);
    void terminate();
    void kill();
    bool isRunning() const;
    qint64 pid() const;
    QString program() const { return m_program; }

Q_SIGNALS:
    void output(const QByteArray& chunk);
    // Emitted once when a started child has ended, after all of its output.
    void ended(int exitCode, bool crashed);
    // Emitted instead of ended() when the child could not be started.
    void failedToStart(const QString& error);

private:
    void closeSecretFds();
    void drain();

    QProcess* m_process; // outlives us while the child still runs, so that nothing waits for it
    QString m_program;
    QList<int> m_secretFds;
    bool m_withPipes = true;
    bool m_endReported = false;
};

} // namespace qm
