#include "app/LoginWindow.h"

#include "app/MeasurementView.h"
#include "ui/FixedDialogPlacement.h"
#include "ui/UiTexts.h"
#include "ui/WindowRole.h"
#include "ui_LoginWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QKeyEvent>

namespace qm {

namespace {
const QString kLoginTitle = QStringLiteral("ログイン");
const QString kConnectingTitle = QStringLiteral("接続中 ...");
// The size of the form; the window grows past it only where its largest state needs more.
constexpr QSize kDesignedSize(380, 260);
} // namespace

LoginWindow::LoginWindow(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::LoginWindow>())
{
    m_ui->setupUi(this);
    m_ui->labelProgress->setTextFormat(Qt::PlainText);
    m_ui->progressBar->setVisible(false);
    m_measurement = new MeasurementView(this);
    m_measurement->setObjectName(QStringLiteral("measurementView"));
    m_measurement->setVisible(false);
    m_ui->outerLayout->insertWidget(m_ui->outerLayout->indexOf(m_ui->labelProgress) + 1, m_measurement);
    // Spare height gathers above the button, so that the form stays together at the top.
    m_ui->outerLayout->insertStretch(m_ui->outerLayout->indexOf(m_ui->buttonLogin), 1);
    // One size for every state: sized with the speed test's rows showing, the largest of them.
    m_measurement->setVisible(true);
    FixedDialogPlacement::fix(this, kDesignedSize);
    m_measurement->setVisible(false);
    FixedDialogPlacement::centre(this);
    describeForScreenReaders();
    // The rows' scroll area sits between the form and the button: so does its place in the tab order.
    setTabOrder(m_ui->checkboxSaveLogin, m_measurement);
    setTabOrder(m_measurement, m_ui->buttonLogin);
    connect(m_ui->buttonLogin, &QPushButton::clicked, this, &LoginWindow::loginRequested);
    connect(m_ui->popupServerSelection, &QComboBox::activated, this, &LoginWindow::regionChosen);
    connect(m_ui->textFieldPassword, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::describeForScreenReaders()
{
    WindowRole::set(this, QAccessible::Dialog);
    // The fields are named as their labels read; the state line keeps its text as its name, so
    // that each change of it is announced.
    m_ui->textFieldId->setAccessibleName(m_ui->labelId->text());
    m_ui->textFieldPassword->setAccessibleName(m_ui->labelPassword->text());
    m_ui->textFieldPassword->setAccessibleDescription(UiTexts::passwordDescription());
    m_ui->popupServerSelection->setAccessibleName(m_ui->labelRegion->text());
    m_ui->popupServerSelection->setAccessibleDescription(UiTexts::regionDescription());
    // The pop-up's list is a control of its own to a screen reader.
    m_ui->popupServerSelection->view()->setAccessibleName(m_ui->labelRegion->text());
    m_ui->buttonLogin->setAccessibleDescription(UiTexts::loginButtonDescription());
    m_ui->progressBar->setAccessibleName(UiTexts::loginProgressName());
    m_ui->labelProgress->setAccessibleDescription(UiTexts::loginStateDescription());
}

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

LoginSettings::Values LoginWindow::shownSettings() const
{
    LoginSettings::Values values;
    values.save = isSaveLoginChecked();
    values.loginId = loginId();
    values.password = password();
    if (currentRegion() >= 0) {
        values.region = currentRegionName();
    }
    return values;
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
    m_ui->buttonLogin->setEnabled(enabled && !m_loginBlocked);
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

void LoginWindow::setMeasurementElapsed(int seconds, int maximum)
{
    setProgress(seconds, maximum);
    m_measurement->setElapsed(seconds);
}

void LoginWindow::setProgressText(const QString& text)
{
    m_ui->labelProgress->setText(text);
}

void LoginWindow::showMeasurement(const SshServerList& servers)
{
    m_measurement->setServers(servers);
    m_measurement->setVisible(true);
    // The view has its own scale and heading of the wait.
    m_ui->progressBar->setVisible(false);
    m_ui->labelProgress->clear();
}

void LoginWindow::endProgress()
{
    // The same view serves the next login: its rows are rebuilt there, and what feeds it stays connected.
    m_measurement->setVisible(false);
    m_ui->progressBar->setVisible(false);
    m_ui->labelProgress->clear();
}

void LoginWindow::setDirectoryLoading(bool loading)
{
    m_ui->textFieldId->setEnabled(true);
    m_ui->textFieldPassword->setEnabled(true);
    m_ui->checkboxSaveLogin->setEnabled(true);
    m_ui->popupServerSelection->setEnabled(!loading);
    m_ui->buttonLogin->setEnabled(!loading && !m_loginBlocked);
    if (loading) {
        m_ui->labelProgress->setText(UiTexts::loadingDirectory());
        focusFirstEmptyField();
    } else if (m_ui->labelProgress->text() == UiTexts::loadingDirectory()) {
        m_ui->labelProgress->clear();
    }
}

void LoginWindow::blockLogin()
{
    m_loginBlocked = true;
    m_ui->buttonLogin->setEnabled(false);
    m_ui->labelProgress->setText(UiTexts::loginBlocked());
}

void LoginWindow::focusFirstEmptyField()
{
    QLineEdit* field = m_ui->textFieldId->text().isEmpty() ? m_ui->textFieldId : m_ui->textFieldPassword;
    // A field that already has the user's cursor keeps it.
    if (!m_ui->textFieldId->hasFocus() && !m_ui->textFieldPassword->hasFocus()) {
        field->setFocus(Qt::OtherFocusReason);
    }
}

void LoginWindow::keyPressEvent(QKeyEvent* event)
{
    // Return logs in from any control that leaves the key unused (the fields, the pop-up while
    // closed, the check box), as a dialog's default button would.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_ui->buttonLogin->isEnabled()) {
            m_ui->buttonLogin->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LoginWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT closed();
}

} // namespace qm
