#pragma once

#include <QByteArray>
#include <QString>

namespace qm::test {

// Puts the scripted tunnel and copy tools into the resource directory `resDir`: radu plays the
// steps read from `steps` (one per line, see tests/tunnel/fake_radu.pl) and appends each start to
// `record`; zazi copies as pscp does, reports the relay's port as its speed and accepts only
// `password`. The tools read their settings from the environment this sets.
bool installScriptedTools(const QString& resDir, const QString& steps, const QString& record,
                          const QByteArray& password);

// Puts a stand-in browser into the resource directory `resDir`: it answers the start-up check's
// version question, writes its arguments to $QM_FAKE_BROWSER_ARGS, fetches the start page through
// the proxy it was given into $QM_FAKE_BROWSER_ARGS.page, then stays up.
bool installFetchingBrowser(const QString& resDir);

} // namespace qm::test
