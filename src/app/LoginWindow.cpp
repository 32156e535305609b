#include "app/LoginWindow.h"

#include "ui_LoginWindow.h"

#include <QCloseEvent>

namespace qm {

LoginWindow::LoginWindow(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::LoginWindow>())
{
    m_ui->setupUi(this);
    m_ui->progressBar->setVisible(false);
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace qm
