#pragma once

#include "model/ConnectionState.h"
#include "platform/AlertDetails.h"
#include "platform/NoticeKind.h"
#include "platform/ToolCheck.h"
#include "session/LoginFailure.h"
#include "session/RouteFigures.h"
#include "ui/AlertPresenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace qm {

// Every Japanese text the windows, alerts and notices show, in one place. The core reports causes
// and kinds; these turn them into what the user reads.
class UiTexts {
public:
    // The login's two failures; an unreachable relay carries its known cause as the detail.
    static AlertContent loginFailed(const LoginFailure& failure);
    // Empty for AlertCause::Unknown.
    static QString alertDetail(AlertCause cause, const QString& argument = {}, const QString& package = {});
    static AlertContent dataDirectoryUnusable(const QString& problem);
    static AlertContent toolsMissing(const QList<ToolCheck::Result>& missing);
    static AlertContent browserNotStarted(AlertCause cause, const QString& program, const QString& package);
    static AlertContent sendLogQuestion();
    static AlertContent sendLogAnswer(bool sent);
    static AlertContent quitQuestion();
    static NoticeText notice(NoticeKind kind, const QString& relayName = {});

    // The login window's status lines.
    static QString measuringSpeed();
    static QString connecting();
    static QString loadingDirectory();
    static QString loginBlocked();

    // What a screen reader says of the login window's controls, where the visible text is not enough.
    static QString passwordDescription();
    static QString regionDescription();
    static QString loginButtonDescription();
    static QString loginProgressName();
    static QString loginStateDescription();

    // The measurement view.
    static QString measurementName();
    static QString measurementDescription(int expectedSeconds, int maxSeconds);
    static QString relayMeasurement(const QString& relayName);
    static QString measurementFailed();
    static QString secondsElapsed(int seconds);
    static QString measurementRowsName();

    // The status window.
    static QString menuButton();
    static QString menuButtonDescription();
    static QString statusLineDescription();
    // The state picture in words: a speed check changes only the picture.
    static QString connectionStateName(ConnectionState state);
    static QString serverMenuTitle();
    // The longest first line the status menu shows, to size the window.
    static QString widestStatusLine();

    // Sizes and times as a person reads them: decimal units (1 KB = 1000 B), three digits at most.
    static QString byteSize(quint64 bytes);
    static QString byteRate(double bytesPerSecond);
    static QString duration(qint64 milliseconds);

    // What the route is doing, one line each: connected for, bytes in and out, throughput each way,
    // reconnections.
    static QStringList routeFigures(const RouteFigures& figures);
    // The same from the figures themselves: no time (not connected), no rate (not measured now).
    static QStringList routeFigures(std::optional<qint64> connectedForMs, RouteFigures::Bytes bytes,
                                    std::optional<RouteFigures::Rate> rate, int reconnections);
    // When the figures were taken, for a text that may be read later (the tray's tooltip).
    static QString figuresTakenAt(const QTime& time);
    // The widest those lines get, to size the status window.
    static QStringList widestRouteFigures();
    static QString routeGraphName();
    static QString routeGraphDescription(double receivedRate, double sentRate, double peakRate);
};

} // namespace qm
