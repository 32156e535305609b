#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class LoginWindow;
}

namespace qm {

// The login window from its Designer form; it only reports that the user closed it.
class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    Ui::LoginWindow& ui() { return *m_ui; }

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::LoginWindow> m_ui;
};

} // namespace qm
