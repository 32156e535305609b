/*
 * Writes a one-shot local HTML page that forwards the browser to a given URL, and deletes it
 * later. write() clears any previous page, creates the file, then starts a watch for the browser's
 * read and a ceiling timer. The first read starts a short removal timer. Either timer, remove() or
 * destruction deletes the file, so each object keeps at most one page.
 */
#include "browser/StartPageFile.h"

#include "platform/FileReadWatch.h"
#include "platform/ToolProfile.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace qm {

namespace {
QByteArray htmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// A script string literal that no character of the text can end or break out of.
QByteArray scriptString(const QString& text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            QByteArrayView("-_.~:/?#[]@!$&'()*+,;=%").contains(char(u))) {
            out += char(u);
        } else {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1();
        }
    }
    return out + "\"";
}
} // namespace

StartPageFile::StartPageFile(QObject* parent)
    : QObject(parent)
{
    // Both timers fire once and both lead to remove(); whichever fires first deletes the file.
    m_removal.setSingleShot(true);
    m_ceiling.setSingleShot(true);
    connect(&m_removal, &QTimer::timeout, this, &StartPageFile::remove);
    connect(&m_ceiling, &QTimer::timeout, this, &StartPageFile::remove);
}

StartPageFile::~StartPageFile()
{
    remove();
}

QString StartPageFile::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/quillmere");
}

QByteArray StartPageFile::html(const QString& url)
{
    // Two routes forward: the meta refresh works without scripts, and location.replace() leaves
    // the local page out of the history. no-referrer keeps the file's path out of the request.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           htmlEscaped(url) + "\">\n<script>location.replace(" + scriptString(url) +
           ");</script>\n</head><body></body></html>\n";
}

QString StartPageFile::write(const QString& url, QString* error, const QString& dir)
{
    remove();
    const QString where = dir.isEmpty() ? defaultDirectory() : dir;
    if (const QString problem = ToolProfile::prepareDirectory(where); !problem.isEmpty()) {
        *error = problem;
        return {};
    }
    // QTemporaryFile creates the file 0600 and with a name nobody can guess in advance.
    QTemporaryFile file(where + QStringLiteral("/start-XXXXXX.html"));
    // Keeps the file after the QTemporaryFile goes out of scope; remove() deletes it instead.
    file.setAutoRemove(false);
    if (!file.open()) {
        *error = QStringLiteral("Can not write the start page in %1: %2").arg(where, file.errorString());
        return {};
    }
    const QByteArray page = html(url);
    if (file.write(page) != page.size() || !file.flush()) {
        *error = QStringLiteral("Can not write the start page in %1: %2").arg(where, file.errorString());
        file.remove();
        return {};
    }
    m_path = file.fileName();
    file.close();
    m_watch = std::make_unique<FileReadWatch>(m_path);
    connect(m_watch.get(), &FileReadWatch::readDone, this, [this] {
        // Only the first read arms the delay, so a second read does not push the removal later.
        if (!m_removal.isActive()) {
            m_removal.start(kAfterReadMs);
        }
    });
    m_ceiling.start(m_ceilingMs);
    return QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded);
}

void StartPageFile::remove()
{
    m_removal.stop();
    m_ceiling.stop();
    m_watch.reset();
    // With no page written this only stops the timers, so repeated calls do no harm.
    if (!m_path.isEmpty()) {
        QFile::remove(m_path);
        m_path.clear();
    }
}

} // namespace qm
