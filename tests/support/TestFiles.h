#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::test {

// The current run's log lines that contain `needle`.
QStringList logLines(const QString& needle);

// One JSON object per non-empty line of the file (a record a fake tool appends to).
QList<QJsonObject> jsonLines(const QString& path);

// True once `pid` no longer runs; a zombie waiting for its parent counts as gone.
bool processGone(qint64 pid);

} // namespace qm::test
