/*
 * Prepares fake tools in a resource directory: it writes small shell scripts, copies a prepared
 * file and sets the environment variables those tools read. Both functions return false as soon as
 * a directory, write or copy fails.
 */
#include "support/ScriptedTools.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

namespace qm::test {

bool installScriptedTools(const QString& resDir, const QString& steps, const QString& record,
                          const QByteArray& password)
{
    if (!QDir().mkpath(resDir)) {
        return false;
    }
    const QString zazi = resDir + QStringLiteral("/zazi");
    // QFile::copy() does not overwrite an existing file, so a copy left by an earlier call must go
    // first.
    QFile::remove(zazi);
    if (!writeTestFile(resDir + QStringLiteral("/radu"),
                       "#!/bin/sh\nexec /usr/bin/perl " QM_SOURCE_DIR "/tests/tunnel/fake_radu.pl \"$@\"\n", true) ||
        !QFile::copy(QStringLiteral(QM_SOURCE_DIR "/tests/chooser/fake-zazi"), zazi)) {
        return false;
    }
    // Set on this process, so only children started afterwards inherit the values.
    qputenv("FAKE_RADU_STEPS", steps.toUtf8());
    qputenv("FAKE_RADU_RECORD", record.toUtf8());
    qputenv("FAKE_ZAZI_PASSWORD", password);
    return true;
}

bool installFetchingBrowser(const QString& resDir)
{
    const QString dir = resDir + QStringLiteral("/Chromium.app/Contents/MacOS");
    return QDir().mkpath(dir) && writeTestFile(dir + QStringLiteral("/Chromium"),
                                               "#!/bin/sh\n"
                                               "[ \"$1\" = --version ] && { echo 'Chromium 1.0'; exit 0; }\n"
                                               "printf '%s\\n' \"$@\" > \"$QM_FAKE_BROWSER_ARGS\"\n"
                                               // The first page is local and forwards to the start
                                               // page; the start page's URL reaches curl on its
                                               // standard input, as it stands on no command line.
                                               "for a; do last=\"$a\"; done\n"
                                               "url=\"$last\"\n"
                                               "case \"$last\" in file://*) url=$(sed -n "
                                               "'s/.*location.replace(\"\\(.*\\)\");.*/\\1/p' "
                                               "\"${last#file://}\") ;; esac\n"
                                               "printf 'url = \"%s\"\\n' \"$url\" | curl -s --max-time 20 -x "
                                               "\"http://${1#--proxy-server=}\" -K - > "
                                               "\"$QM_FAKE_BROWSER_ARGS.page\"\n"
                                               "exec sleep 600\n",
                                               true);
}

} // namespace qm::test
