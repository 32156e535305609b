/*
 * Reads the program's own options before any application object exists. withoutQtOptions first
 * removes the options that Qt's application classes read themselves, so that the parser, which
 * knows only help and version, does not reject them. handle then prints the help or the version to
 * stdout and returns 0. It reports a parse error or any positional argument on stderr and returns
 * 2. Otherwise it returns nullopt, and start-up goes on.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace qm {

namespace {
// Options that QGuiApplication and QApplication read themselves; they stay valid here.
QStringList withoutQtOptions(const QStringList& arguments)
{
    // Qt options that take a value, given either as "-name=value" or as "-name value"; both forms
    // are dropped, and the separate form drops the next argument too.
    static const QStringList withValue = {QStringLiteral("platform"),
                                          QStringLiteral("platformpluginpath"),
                                          QStringLiteral("platformtheme"),
                                          QStringLiteral("plugin"),
                                          QStringLiteral("qwindowgeometry"),
                                          QStringLiteral("qwindowicon"),
                                          QStringLiteral("qwindowtitle"),
                                          QStringLiteral("display"),
                                          QStringLiteral("geometry"),
                                          QStringLiteral("style"),
                                          QStringLiteral("stylesheet"),
                                          QStringLiteral("session"),
                                          QStringLiteral("name"),
                                          QStringLiteral("title")};
    // Qt options without a value, dropped on their own.
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Index 0 (the program), plain words and double-dash options always reach the parser. For
        // example, ["quillmere", "-platform", "offscreen", "-v"] becomes ["quillmere", "-v"],
        // while "--platform" is kept and the parser rejects it as unknown.
        if (i == 0 || !a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1String("--"))) {
            kept << a;
            continue;
        }
        // The name is the text after the single dash up to the first '=', so "-style=fusion" gives
        // "style".
        const QString name = a.mid(1).section(QLatin1Char('='), 0, 0);
        if (withValue.contains(name)) {
            if (!a.contains(QLatin1Char('='))) {
                // When "-name" is the last argument this moves past the end, and the loop simply
                // stops.
                ++i; // the value
            }
            continue;
        }
        // Unknown single-dash options stay, so that the parser reports them.
        if (!flags.contains(name)) {
            kept << a;
        }
    }
    return kept;
}
} // namespace

std::optional<int> CommandLine::handle(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quillmere: private browsing through the Quillmere service's relay servers."));
    // Our own help and version options: Qt's print through an application object, which does not
    // exist yet (there may be no display to make one with).
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show these options and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    // parse returns false on an unknown option; help and version are then ignored and errorText
    // carries the complaint.
    const bool parsed = parser.parse(withoutQtOptions(arguments));
    if (parsed && parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quillmere"));
        std::fputs(qPrintable(text), stdout);
        std::fputs("\nQt's own options (-platform, -display, -style ...) are accepted too.\n", stdout);
        return 0;
    }
    if (parsed && parser.isSet(version)) {
        // Name and version are static settings, readable without an application object;
        // DesktopIdentity::setNames must have run first or both print empty.
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    QString error = parser.errorText();
    // A stray word takes the place of any parser error, and only the first such word is named.
    if (parsed && !parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "quillmere: %s\nTry 'quillmere --help'.\n", qPrintable(error));
        // Exit code 2 for usage errors, as distinct from 0 for help and version.
        return 2;
    }
    return std::nullopt;
}

} // namespace qm
