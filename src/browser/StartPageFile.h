#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace qm {

class FileReadWatch;

// The browser's first page: a local file (0600, in a private directory of the app under the
// runtime directory) that forwards to the start page, so that the start page's query, auth code
// included, stands on no command line. The file goes once the browser has read it, after a ceiling
// of time in any case, and with this object.
class StartPageFile : public QObject {
    Q_OBJECT
public:
    explicit StartPageFile(QObject* parent = nullptr);
    ~StartPageFile() override;

    // Writes the page forwarding to `url` into `dir` (empty: the app's runtime directory); returns
    // its file URL, or an empty text with `error` set.
    QString write(const QString& url, QString* error, const QString& dir = QString());
    QString path() const { return m_path; }
    void remove();

    // The page itself; `url` appears only escaped for HTML and for a script string.
    static QByteArray html(const QString& url);
    static QString defaultDirectory();

    // After the browser's read, the file stays this long (a browser may look twice); it goes after
    // the ceiling even when no read was seen.
    static constexpr int kAfterReadMs = 2000;
    static constexpr int kCeilingMs = 60000;
    void setCeiling(int ms) { m_ceilingMs = ms; }
    int ceiling() const { return m_ceilingMs; }

private:
    QString m_path;
    std::unique_ptr<FileReadWatch> m_watch;
    QTimer m_removal;
    QTimer m_ceiling;
    int m_ceilingMs = kCeilingMs;
};

} // namespace qm
