#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace qm {

// Stands in for the tray icon where the desktop has no tray: the state picture, the first menu line
// and a button that opens the status menu. The user closing it only minimises it.
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(QMenu* menu, QWidget* parent = nullptr);

    void setState(const QIcon& icon, const QString& text);
    QString stateText() const;
    QToolButton* menuButton() const { return m_menuButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_menuButton = nullptr;
};

} // namespace qm
