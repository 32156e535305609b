#pragma once

#include <QProxyStyle>

namespace qm {

// Menus drawn by Qt itself (a tray without a menu service) show a checked item that has an icon
// only as a sunken icon frame, which reads poorly; this adds a plain tick at the item's right end.
// Disabled items can take the keyboard's highlight, so that a screen reader reads them too.
class TickedMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace qm
