#include "statusbar/PlainTip.h"

#include <QTextDocument>

namespace qm {

QString PlainTip::of(const QString& text)
{
    // Without '<' or '&' no renderer finds markup; the tray host may render markup anywhere in the
    // text, not only where Qt's own guess looks.
    if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))) {
        return text;
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

} // namespace qm
