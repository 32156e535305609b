#pragma once

#include "platform/AlertDetails.h"
#include "platform/NoticeKind.h"
#include "platform/ToolCheck.h"
#include "session/LoginFailure.h"
#include "ui/AlertPresenter.h"

#include <QList>
#include <QString>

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

    // The measurement view.
    static QString measurementName();
    static QString measurementDescription(int expectedSeconds, int maxSeconds);
    static QString relayMeasurement(const QString& relayName);
    static QString measurementFailed();
    static QString secondsElapsed(int seconds);

    // The status window.
    static QString menuButton();
    // The longest first line the status menu shows, to size the window.
    static QString widestStatusLine();
};

} // namespace qm
