#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QToolButton;

namespace qm {

class AlertPresenter;
class RouteFigures;
class RouteGraph;

// Stands in for the tray icon where the desktop has no tray: the state picture, the first menu line
// and a button that opens the status menu. It must never vanish while the app runs: the user's close
// asks whether to quit; otherwise the window is minimised where a taskbar can bring it back, else it
// stays. Given the route's figures, it shows them and their last two minutes as a graph, and
// watches them only while it is on screen.
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(QMenu* menu, RouteFigures* figures = nullptr, QWidget* parent = nullptr);
    ~StatusWindow() override;

    // For tests: who answers the quit question (default: a message box over this window).
    void setAlertPresenter(AlertPresenter* presenter) { m_presenter = presenter; }
    // Whether a minimised window can be found again (default: a desktop session is named).
    void setTaskbarProbe(std::function<bool()> probe) { m_taskbarProbe = std::move(probe); }

    // The picture, what it stands for in words (for screen readers), and the first menu line.
    void setState(const QIcon& icon, const QString& pictureName, const QString& text);
    QString stateText() const;
    QToolButton* menuButton() const { return m_menuButton; }
    // The figures' lines as shown; empty without figures.
    QStringList figureLines() const;
    RouteGraph* graph() const { return m_graph; }

Q_SIGNALS:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateWatching();
    void showFigures();

    std::unique_ptr<AlertPresenter> m_ownPresenter;
    AlertPresenter* m_presenter = nullptr;
    std::function<bool()> m_taskbarProbe;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_menuButton = nullptr;
    QPointer<RouteFigures> m_figures; // its owner may go first at the end of the run
    QList<QLabel*> m_figureLabels;
    RouteGraph* m_graph = nullptr;
    bool m_watching = false;
};

} // namespace qm
