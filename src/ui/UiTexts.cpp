/*
 * Turns the core's failure kinds, alert causes, notice kinds, connection states and figures into
 * the Japanese texts the user reads. Alerts come back as AlertContent. The presenter appends the
 * detail below the text only when the detail is non-empty, so an empty alertDetail leaves the
 * fixed text unchanged. Two-button alerts list the confirming button first: the presenter makes it
 * the default and the second button the Escape answer. byteSize, byteRate and duration feed
 * routeFigures, and widestRouteFigures runs the same path on large figures so the window can be
 * sized.
 */
#include "ui/UiTexts.h"

#include <QStringList>

#include <algorithm>

namespace qm {

AlertContent UiTexts::loginFailed(const LoginFailure& failure)
{
    // Only a refusal means a wrong ID or password, and it carries no detail. Every other kind
    // reads as an unreachable server and shows whatever cause the failure recorded, which may be
    // none.
    if (failure.kind == LoginFailure::Kind::Refused) {
        return {QStringLiteral("ログイン失敗"),
                QStringLiteral("ログインに失敗しました。ログインIDかパスワードが間違っています。"),
                {}};
    }
    return {QStringLiteral("サーバーにアクセスできません"),
            QStringLiteral(
                "サーバーにアクセスできません。オプションより接続先地域を変更して、ログインを再度試してください。"),
            {},
            alertDetail(failure.cause, failure.argument, failure.package)};
}

QString UiTexts::alertDetail(AlertCause cause, const QString& argument, const QString& package)
{
    // argument is the program for ToolMissing and the port for ForwardPortTaken. The other causes
    // ignore it, and package is used only by ToolMissing.
    switch (cause) {
    case AlertCause::Unknown:
        return {};
    case AlertCause::ToolMissing:
        return QStringLiteral(
                   "必要なプログラム %1 が見つからないか、起動できません。%2 パッケージをインストールしてから、"
                   "Quillmere を再度起動してください。")
            .arg(argument, package);
    case AlertCause::HostKeyChanged:
        return QStringLiteral("中継サーバーのホスト鍵が以前と異なります。安全のため接続を中止しました。"
                              "問題が続く場合は、サポートにお問い合わせください。");
    case AlertCause::ForwardPortTaken:
        return QStringLiteral("ポート %1 はほかのプログラムが使用しています。そのプログラムを終了してから、"
                              "ログインを再度試してください。")
            .arg(argument);
    case AlertCause::DnsFailed:
        return QStringLiteral("サーバーの名前を解決できません（DNS）。ネットワークの接続を確認してください。");
    case AlertCause::TlsRefused:
        return QStringLiteral("サーバーと安全な接続（TLS）を確立できません。ネットワークの設定と、"
                              "パソコンの日付と時刻を確認してください。");
    }
    // Reached only for a value outside the enumerators, which gets no detail, the same as Unknown.
    return {};
}

AlertContent UiTexts::dataDirectoryUnusable(const QString& problem)
{
    return {QStringLiteral("データフォルダを使用できません"),
            QStringLiteral("Quillmereのデータフォルダが他のユーザーのものです。"),
            {},
            problem};
}

AlertContent UiTexts::toolsMissing(const QList<ToolCheck::Result>& missing)
{
    // One ToolMissing sentence per missing program, one per line. An empty list gives an empty
    // detail, which the presenter leaves out.
    QStringList details;
    for (const ToolCheck::Result& result : missing) {
        details << alertDetail(AlertCause::ToolMissing, result.tool.program, result.tool.package);
    }
    return {QStringLiteral("必要なプログラムがありません"),
            QStringLiteral("Quillmereの実行に必要なプログラムが見つかりません。"),
            {},
            details.join(QLatin1Char('\n'))};
}

AlertContent UiTexts::browserNotStarted(AlertCause cause, const QString& program, const QString& package)
{
    return {QStringLiteral("ブラウザを起動できません"),
            QStringLiteral("ブラウザを起動できませんでした。接続は維持されています。メニューから終了できます。"),
            {},
            alertDetail(cause, program, package)};
}

// The answers come back as FirstButton for sending and FirstButton + 1 for cancel; Escape also
// gives FirstButton + 1.
AlertContent UiTexts::sendLogQuestion()
{
    return {QStringLiteral("問題調査用の情報を送付"),
            QStringLiteral("問題調査用の情報をQuillmereのサーバーに送信しますか？\n（送信される情報"
                           "にはアクセスしたウェブサイト等の情報は含まれません。）"),
            {QStringLiteral("送信する"), QStringLiteral("キャンセル")}};
}

AlertContent UiTexts::sendLogAnswer(bool sent)
{
    if (sent) {
        return {QStringLiteral("送付完了"), QStringLiteral("問題調査用の情報の送付が完了しました。"), {}};
    }
    return {QStringLiteral("送付失敗"),
            QStringLiteral("サーバーへアクセスできません。\nネットワークの接続を確認してください。"),
            {}};
}

AlertContent UiTexts::quitQuestion()
{
    return {QStringLiteral("Quillmere を終了しますか？"),
            QStringLiteral("終了すると、中継サーバーとの接続も切断されます。"),
            {QStringLiteral("終了する"), QStringLiteral("キャンセル")}};
}

NoticeText UiTexts::notice(NoticeKind kind, const QString& relayName)
{
    switch (kind) {
    case NoticeKind::Connected:
        // Without a relay name the sentence leaves out the quoted name instead of showing empty
        // brackets.
        return {QStringLiteral("接続しました"),
                relayName.isEmpty() ? QStringLiteral("中継サーバーに接続しました。")
                                    : QStringLiteral("中継サーバー「%1」に接続しました。").arg(relayName)};
    case NoticeKind::ConnectionLost:
        return {QStringLiteral("接続が切れました"),
                QStringLiteral("中継サーバーとの接続が切れました。再接続しています。")};
    case NoticeKind::NetworkLost:
        return {QStringLiteral("ネットワークに接続できません"),
                QStringLiteral("ネットワークの接続を確認してください。接続が戻ると自動的に再接続します。")};
    case NoticeKind::NetworkBack:
        return {QStringLiteral("ネットワークに接続しました"),
                QStringLiteral("ネットワークの接続が戻りました。中継サーバーに再接続します。")};
    case NoticeKind::SpeedCheckDone:
        return {QStringLiteral("接続スピードの測定完了"),
                QStringLiteral("接続スピードの測定が完了しました。結果は「中継サーバー」のメニューで確認できます。")};
    case NoticeKind::LogSent:
        return {QStringLiteral("送付完了"), QStringLiteral("問題調査用の情報の送付が完了しました。")};
    case NoticeKind::LogNotSent:
        return {QStringLiteral("送付失敗"),
                QStringLiteral("サーバーへアクセスできません。\nネットワークの接続を確認してください。")};
    }
    // Only a value outside the enumerators ends here, and it gets an empty title and text.
    return {};
}

QString UiTexts::measuringSpeed()
{
    return QStringLiteral("接続スピードを測定しています...");
}

QString UiTexts::connecting()
{
    return QStringLiteral("接続しています...");
}

QString UiTexts::loadingDirectory()
{
    return QStringLiteral("サーバーリストを取得しています…");
}

QString UiTexts::loginBlocked()
{
    return QStringLiteral("必要なプログラムがないため、ログインできません。");
}

QString UiTexts::passwordDescription()
{
    return QStringLiteral("入力して Return キーを押すとログインします");
}

QString UiTexts::regionDescription()
{
    return QStringLiteral("接続する中継サーバーの地域");
}

QString UiTexts::loginButtonDescription()
{
    return QStringLiteral("中継サーバーの接続スピードを測定して、最も速いサーバーに接続します");
}

QString UiTexts::loginProgressName()
{
    return QStringLiteral("ログインの進み具合");
}

QString UiTexts::loginStateDescription()
{
    return QStringLiteral("ログインの状態");
}

QString UiTexts::measurementName()
{
    return QStringLiteral("接続スピードの測定の進み具合");
}

QString UiTexts::measurementDescription(int expectedSeconds, int maxSeconds)
{
    return QStringLiteral("接続スピードを測定しています（通常 %1 秒、最長 %2 秒）")
        .arg(expectedSeconds)
        .arg(maxSeconds);
}

QString UiTexts::relayMeasurement(const QString& relayName)
{
    return relayName + QStringLiteral(" の測定");
}

QString UiTexts::measurementFailed()
{
    return QStringLiteral("失敗");
}

QString UiTexts::secondsElapsed(int seconds)
{
    return QStringLiteral("%1 秒経過").arg(seconds);
}

QString UiTexts::measurementRowsName()
{
    return QStringLiteral("中継サーバーごとの測定");
}

QString UiTexts::menuButton()
{
    return QStringLiteral("メニュー");
}

QString UiTexts::menuButtonDescription()
{
    return QStringLiteral(
        "中継サーバーの選択、接続スピードの測定、情報の送付、終了のメニューを開きます（スペースキー）");
}

QString UiTexts::statusLineDescription()
{
    return QStringLiteral("接続の状態");
}

QString UiTexts::connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Connected:
        return QStringLiteral("接続済み");
    case ConnectionState::Disconnected:
        return QStringLiteral("未接続");
    case ConnectionState::Connecting:
        return QStringLiteral("処理中");
    }
    // A value outside the enumerators gets an empty name.
    return {};
}

QString UiTexts::serverMenuTitle()
{
    return QStringLiteral("中継サーバー");
}

QString UiTexts::widestStatusLine()
{
    return QStringLiteral("接続中: 東京サーバー01 (予備)");
}

QString UiTexts::byteSize(quint64 bytes)
{
    // Below 1000 the exact count is shown with no decimals.
    if (bytes < 1000) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes);
    // Each pass divides by 1000 and stops at the first unit whose figure fits. 45,678 B gives 45.7
    // KB and 150,000 B gives 150 KB. 1,234,567 B passes KB at 1234.6 and gives 1.2 MB.
    for (const char* unit : units) {
        value /= 1000.0;
        // Decided on the rounded figure: 999.96 KB reads 1.0 MB, not 1000.0 KB.
        if (value < 99.95) {
            return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(unit));
        }
        // From 99.95 up the decimal is dropped, so 99.96 reads 100 KB and not 100.0 KB, which
        // keeps the figure to three digits.
        if (value < 999.5) {
            return QStringLiteral("%1 %2").arg(value, 0, 'f', 0).arg(QLatin1String(unit));
        }
    }
    // Only figures still at 999.5 PB or above reach this line. The largest quint64, about 1.8e19
    // B, reads 18 EB.
    return QStringLiteral("%1 EB").arg(value / 1000.0, 0, 'f', 0);
}

QString UiTexts::byteRate(double bytesPerSecond)
{
    // Negative rates show as 0 B/s. Adding 0.5 before the truncating cast rounds to the nearest
    // byte, so 1499.6 B/s becomes 1500 and reads 1.5 KB/s.
    return byteSize(quint64(std::max(0.0, bytesPerSecond) + 0.5)) + QStringLiteral("/s");
}

QString UiTexts::duration(qint64 milliseconds)
{
    // Negative input counts as zero, and milliseconds are truncated, not rounded: 1999 ms reads
    // 1秒.
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const qint64 minutes = seconds / 60 % 60;
    // Shows the largest non-zero unit and the two units below it. 90,061,000 ms is 1 day, 1 hour
    // and 1 minute, with its second dropped. 3,725,000 ms gives 1 hour, 2 minutes and 5 seconds.
    if (days > 0) {
        return QStringLiteral("%1日%2時間%3分").arg(days).arg(hours).arg(minutes);
    }
    if (hours > 0) {
        return QStringLiteral("%1時間%2分%3秒").arg(hours).arg(minutes).arg(seconds % 60);
    }
    if (minutes > 0) {
        return QStringLiteral("%1分%2秒").arg(minutes).arg(seconds % 60);
    }
    return QStringLiteral("%1秒").arg(seconds);
}

QStringList UiTexts::routeFigures(const RouteFigures& figures)
{
    return routeFigures(figures.connectedForMs(), figures.bytes(), figures.throughput(), figures.reconnections());
}

QStringList UiTexts::routeFigures(std::optional<qint64> connectedForMs, RouteFigures::Bytes bytes,
                                  std::optional<RouteFigures::Rate> rate, int reconnections)
{
    // Without a connection time the line shows 未接続 after its label, and without a rate it shows a
    // dash. Either way the list keeps four lines.
    return {QStringLiteral("接続時間: ") + (connectedForMs ? duration(*connectedForMs) : QStringLiteral("未接続")),
            QStringLiteral("受信: %1　送信: %2").arg(byteSize(bytes.received), byteSize(bytes.sent)),
            rate ? QStringLiteral("速度: ↓%1　↑%2").arg(byteRate(rate->received), byteRate(rate->sent))
                 : QStringLiteral("速度: —"),
            QStringLiteral("再接続: %1回").arg(reconnections)};
}

QString UiTexts::figuresTakenAt(const QTime& time)
{
    // A 24-hour clock with seconds, so a tooltip read later still shows exactly when the figures
    // were taken.
    return time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" 時点");
}

QStringList UiTexts::widestRouteFigures()
{
    // 86,399 s is 23 hours 59 minutes 59 seconds, the longest form below a day. 888,800,000 B
    // rounds to 889 MB each way, and 8888 reconnections fill four digits.
    return routeFigures(qint64(86399) * 1000, {888'800'000, 888'800'000}, RouteFigures::Rate{888'800'000, 888'800'000},
                        8888);
}

QString UiTexts::routeGraphName()
{
    return QStringLiteral("通信速度のグラフ");
}

QString UiTexts::routeGraphDescription(double receivedRate, double sentRate, double peakRate)
{
    // The peak uses the same formatting as the two current rates.
    return QStringLiteral("過去2分間の通信速度（塗りは受信、線は送信）。現在 ↓%1 ↑%2、最大 %3")
        .arg(byteRate(receivedRate), byteRate(sentRate), byteRate(peakRate));
}

} // namespace qm
