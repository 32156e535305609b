#pragma once

#include <QByteArray>
#include <QString>

namespace qm::test {

// Writes `text` to `path`, replacing what was there; executable by its owner when asked.
bool writeTestFile(const QString& path, const QByteArray& text, bool executable = false);

// Puts the scripted tunnel and copy tools into the resource directory `resDir`: radu plays the
// steps read from `steps` (one per line, see tests/tunnel/fake_radu.py) and appends each start to
// `record`; zazi copies as pscp does, reports the relay's port as its speed and accepts only
// `password`. The tools read their settings from the environment this sets.
bool installScriptedTools(const QString& resDir, const QString& steps, const QString& record,
                          const QByteArray& password);

} // namespace qm::test
