#pragma once

#include <QProxyStyle>

namespace qm {

// Menus drawn by Qt itself (a tray without a menu service) show a checked item that has an icon
// only as a sunken icon frame, which reads poorly; this adds a plain tick at the item's right end.
class TickedMenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
};

} // namespace qm
