#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::test {

// Writes `text` to `path`, replacing what was there; executable by its owner when asked.
bool writeTestFile(const QString& path, const QByteArray& text, bool executable = false);

// The whole file, or nothing when it can not be read.
QByteArray readTestFile(const QString& path);

// The current run's log lines that contain `needle`.
QStringList logLines(const QString& needle);

// One JSON object per non-empty line of the file (a record a fake tool appends to).
QList<QJsonObject> jsonLines(const QString& path);

// True once `pid` no longer runs; a zombie waiting for its parent counts as gone.
bool processGone(qint64 pid);

} // namespace qm::test
