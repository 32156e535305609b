/*
 * Gives top-level widgets an accessible role chosen by the caller. set stores the role as a
 * dynamic property. A factory, installed once through a function-local static, answers Qt's
 * request for such a window's interface with a QAccessibleWidget of that role.
 */
#include "ui/WindowRole.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace qm {

namespace {
const char* const kRoleProperty = "qmAccessibleRole";

QAccessibleInterface* windowInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow()) {
        return nullptr;
    }
    const QVariant role = widget->property(kRoleProperty);
    // Returning null leaves child widgets, and windows without the property, to Qt's own
    // factories.
    return role.isValid() ? new QAccessibleWidget(widget, QAccessible::Role(role.toInt())) : nullptr;
}
} // namespace

void WindowRole::set(QWidget* window, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterface);
        return true;
    }();
    Q_UNUSED(installed)
    window->setProperty(kRoleProperty, int(role));
}

} // namespace qm
