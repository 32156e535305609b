/*
 * A proxy style that draws a check mark beside checked menu items that carry an icon, makes every
 * menu item wide enough for that mark, and lets disabled items take the keyboard highlight. The
 * base style paints each item first, and the mark is drawn over it.
 */
#include "statusbar/TickedMenuStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>

namespace qm {

namespace {
constexpr int kTickColumn = 20;
}

void TickedMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Checked items without an icon keep the base style's own check mark, so only iconed items get
    // this one.
    if (element != CE_MenuItem || !item || !item->checked || item->icon.isNull()) {
        return;
    }
    const QRect r = item->rect;
    // With r.right() at 199, the box spans x 183 to 194, 11 wide and 10 high, centred on the
    // item's vertical middle and 5 pixels inside its right edge.
    const QRectF box(r.right() - kTickColumn + 4, r.center().y() - 5, 11, 10);
    QPainterPath tick;
    tick.moveTo(box.left(), box.top() + box.height() * 0.55);
    tick.lineTo(box.left() + box.width() * 0.38, box.bottom());
    tick.lineTo(box.right(), box.top());
    const bool selected = item->state & State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The pen follows the highlight, so the tick stays readable on a selected row.
    painter->setPen(QPen(item->palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 2.0, Qt::SolidLine,
                         Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(tick);
    painter->restore();
}

QSize TickedMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                        const QWidget* widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem) {
        // Every item grows by 20 pixels, whether checked or not, so the mark never overlaps the
        // text.
        s.rwidth() += kTickColumn;
    }
    return s;
}

int TickedMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const
{
    if (hint == SH_Menu_AllowActiveAndDisabled) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace qm
