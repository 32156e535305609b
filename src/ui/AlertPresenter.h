#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qm {

struct AlertContent {
    QString title;
    QString text;
    QStringList buttons; // empty: one default button
    QString detail = {}; // the known cause, shown below the text; empty: none
};

// Modal alerts behind a seam, so a test can answer them. The answer is 1000 for the first
// button, 1001 for the second, and so on.
class AlertPresenter {
public:
    static constexpr int FirstButton = 1000;

    virtual ~AlertPresenter() = default;
    virtual int runModal(const AlertContent& alert) = 0;
};

// The real one: a QMessageBox over the given parent.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(QWidget* parent = nullptr);
    int runModal(const AlertContent& alert) override;

private:
    QWidget* m_parent;
};

} // namespace qm
