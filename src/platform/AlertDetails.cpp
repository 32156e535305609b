#include "platform/AlertDetails.h"

namespace qm {

QString AlertDetails::text(AlertCause cause, const QString& argument, const QString& package)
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

AlertCause AlertDetails::fromToolOutput(const QByteArray& output)
{
    // plink and pscp print these lines themselves (C locale texts).
    if (output.contains("POTENTIAL SECURITY BREACH") || output.contains("host key does not match")) {
        return AlertCause::HostKeyChanged;
    }
    if (output.contains("Name or service not known") || output.contains("Host does not exist") ||
        output.contains("Temporary failure in name resolution")) {
        return AlertCause::DnsFailed;
    }
    return AlertCause::Unknown;
}

AlertCause AlertDetails::fromNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return AlertCause::DnsFailed;
    case QNetworkReply::SslHandshakeFailedError:
        return AlertCause::TlsRefused;
    default:
        return AlertCause::Unknown;
    }
}

} // namespace qm
