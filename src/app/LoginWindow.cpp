#include "app/LoginWindow.h"

#include "ui_LoginWindow.h"

#include <QCloseEvent>

namespace qm {

namespace {
const QString kLoginTitle = QStringLiteral("ログイン");
const QString kConnectingTitle = QStringLiteral("接続中 ...");
} // namespace

LoginWindow::LoginWindow(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::LoginWindow>())
{
    m_ui->setupUi(this);
    m_ui->progressBar->setVisible(false);
    connect(m_ui->buttonLogin, &QPushButton::clicked, this, &LoginWindow::loginRequested);
    connect(m_ui->popupServerSelection, &QComboBox::activated, this, &LoginWindow::regionChosen);
    // Return in the password field logs in, as the button does.
    connect(m_ui->textFieldPassword, &QLineEdit::returnPressed, this, [this] {
        if (m_ui->buttonLogin->isEnabled()) {
            m_ui->buttonLogin->click();
        }
    });
    connect(m_ui->textFieldPassword, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
}

LoginWindow::~LoginWindow() = default;

QString LoginWindow::loginId() const
{
    return m_ui->textFieldId->text();
}

void LoginWindow::setLoginId(const QString& id)
{
    m_ui->textFieldId->setText(id);
}

QString LoginWindow::password() const
{
    return m_ui->textFieldPassword->text();
}

void LoginWindow::offerPassword(const QString& password)
{
    if (!m_passwordEdited && m_ui->textFieldPassword->text().isEmpty()) {
        m_ui->textFieldPassword->setText(password);
    }
}

bool LoginWindow::isSaveLoginChecked() const
{
    return m_ui->checkboxSaveLogin->isChecked();
}

void LoginWindow::setRegions(const QStringList& names, int current)
{
    m_ui->popupServerSelection->clear();
    m_ui->popupServerSelection->addItems(names);
    m_ui->popupServerSelection->setCurrentIndex(current);
}

int LoginWindow::currentRegion() const
{
    return m_ui->popupServerSelection->currentIndex();
}

QString LoginWindow::currentRegionName() const
{
    return m_ui->popupServerSelection->currentText();
}

void LoginWindow::setControlsEnabled(bool enabled)
{
    m_ui->textFieldId->setEnabled(enabled);
    m_ui->textFieldPassword->setEnabled(enabled);
    m_ui->checkboxSaveLogin->setEnabled(enabled);
    m_ui->popupServerSelection->setEnabled(enabled);
    m_ui->buttonLogin->setEnabled(enabled);
}

void LoginWindow::setBusy(bool busy)
{
    setControlsEnabled(!busy);
    m_ui->buttonLogin->setText(busy ? kConnectingTitle : kLoginTitle);
}

void LoginWindow::showProgress(const QString& text, int value, int maximum)
{
    m_ui->progressBar->setVisible(true);
    setProgress(value, maximum);
    m_ui->labelProgress->setText(text);
}

void LoginWindow::setProgress(int value, int maximum)
{
    m_ui->progressBar->setRange(0, maximum);
    m_ui->progressBar->setValue(value);
}

void LoginWindow::setProgressText(const QString& text)
{
    m_ui->labelProgress->setText(text);
}

void LoginWindow::endProgress()
{
    m_ui->progressBar->setVisible(false);
    m_ui->labelProgress->clear();
}

void LoginWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace qm
