#include "ui/UiTexts.h"

#include <QStringList>

namespace qm {

AlertContent UiTexts::loginFailed(const LoginFailure& failure)
{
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

QString UiTexts::menuButton()
{
    return QStringLiteral("メニュー");
}

QString UiTexts::widestStatusLine()
{
    return QStringLiteral("接続中: 東京サーバー01 (予備)");
}

} // namespace qm
