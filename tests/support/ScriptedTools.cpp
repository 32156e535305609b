#include "support/ScriptedTools.h"

#include <QDir>
#include <QFile>

namespace qm::test {

bool writeTestFile(const QString& path, const QByteArray& text, bool executable)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        return false;
    }
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

bool installScriptedTools(const QString& resDir, const QString& steps, const QString& record,
                          const QByteArray& password)
{
    if (!QDir().mkpath(resDir)) {
        return false;
    }
    const QString zazi = resDir + QStringLiteral("/zazi");
    QFile::remove(zazi);
    if (!writeTestFile(resDir + QStringLiteral("/radu"),
                       "#!/bin/sh\nexec python3 " QM_SOURCE_DIR "/tests/tunnel/fake_radu.py \"$@\"\n", true) ||
        !QFile::copy(QStringLiteral(QM_SOURCE_DIR "/tests/chooser/fake-zazi"), zazi)) {
        return false;
    }
    qputenv("FAKE_RADU_STEPS", steps.toUtf8());
    qputenv("FAKE_RADU_RECORD", record.toUtf8());
    qputenv("FAKE_ZAZI_PASSWORD", password);
    return true;
}

} // namespace qm::test
