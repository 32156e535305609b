/*
 * Maps each notice kind to the summary and body text the desktop shows. Only Connected uses
 * outside input, the relay name.
 */
#include "platform/NoticeKind.h"

namespace qm {

NoticeText noticeText(NoticeKind kind, const QString& relayName)
{
    switch (kind) {
    case NoticeKind::Connected:
        // An empty relay name picks the body without a name, so the text never shows an empty 「」.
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
    // Reached only for a value outside the enum's named kinds; both texts are then empty.
    return {};
}

} // namespace qm
