#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QToolButton;

namespace qm {

class AlertPresenter;

// Stands in for the tray icon where the desktop has no tray: the state picture, the first menu line
// and a button that opens the status menu. It must never vanish while the app runs: the user's close
// asks whether to quit; otherwise the window is minimised where a taskbar can bring it back, else it
// stays.
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(QMenu* menu, QWidget* parent = nullptr);
    ~StatusWindow() override;

    // For tests: who answers the quit question (default: a message box over this window).
    void setAlertPresenter(AlertPresenter* presenter) { m_presenter = presenter; }
    // Whether a minimised window can be found again (default: a desktop session is named).
    void setTaskbarProbe(std::function<bool()> probe) { m_taskbarProbe = std::move(probe); }

    void setState(const QIcon& icon, const QString& text);
    QString stateText() const;
    QToolButton* menuButton() const { return m_menuButton; }

Q_SIGNALS:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<AlertPresenter> m_ownPresenter;
    AlertPresenter* m_presenter = nullptr;
    std::function<bool()> m_taskbarProbe;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_menuButton = nullptr;
};

} // namespace qm
