#include "ui/AlertPresenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace qm {

MessageBoxAlertPresenter::MessageBoxAlertPresenter(QWidget* parent)
    : m_parent(parent)
{
}

int MessageBoxAlertPresenter::runModal(const AlertContent& alert)
{
    QMessageBox box(m_parent);
    box.setIcon(QMessageBox::Warning);
    // Details may quote the directory or a tool: plain text only.
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(alert.title);
    box.setText(alert.title);
    // The fixed text stays whole; a known cause follows it as a paragraph of its own.
    box.setInformativeText(alert.detail.isEmpty() ? alert.text : alert.text + QStringLiteral("\n\n") + alert.detail);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    QList<QAbstractButton*> buttons;
    if (alert.buttons.isEmpty()) {
        buttons.append(box.addButton(QMessageBox::Ok));
    } else {
        for (const QString& title : alert.buttons) {
            buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
        }
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
        box.setEscapeButton(buttons.size() > 1 ? buttons.at(1) : buttons.first());
    }
    box.exec();
    const qsizetype index = buttons.indexOf(box.clickedButton());
    return FirstButton + int(index < 0 ? (buttons.size() > 1 ? 1 : 0) : index);
}

} // namespace qm
