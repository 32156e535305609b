/*
 * Installs a Qt message handler that passes each message to QMLogger::log, prefixed with its level
 * name, with the category as the function, "Qt" as the file and Qt's line number.
 */
#include "diagnostics/QtMessageLog.h"

#include "platform/QMLogger.h"

#include <QString>

namespace qm {

namespace {

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    // Reached only for a message type outside the listed cases.
    return QStringLiteral("message");
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Writing the log may itself make Qt complain; that complaint goes nowhere rather than round again.
    thread_local bool inside = false;
    // thread_local, so each thread guards only against its own recursion; a message raised while
    // logging on the same thread is dropped.
    if (inside) {
        return;
    }
    inside = true;
    // context.category may be null; "default" is used then.
    const QString category = context.category ? QString::fromLatin1(context.category) : QStringLiteral("default");
    QMLogger::log(levelName(type) + QStringLiteral(": ") + message, category, QStringLiteral("Qt"), context.line);
    inside = false;
}

} // namespace

QtMessageHandler installQtMessageLog()
{
    return qInstallMessageHandler(logQtMessage);
}

} // namespace qm
