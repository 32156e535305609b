#pragma once

#include "model/SshServer.h"
#include "session/LoginSettings.h"

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class LoginWindow;
}

namespace qm {

class MeasurementView;

// The login window from its Designer form: the credentials, the region pop-up, the progress of a
// login, and the user's requests.
class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    QString loginId() const;
    void setLoginId(const QString& id);
    QString password() const;
    // Fills the field unless the user has typed into it already.
    void offerPassword(const QString& password);
    // The user typed into the password field.
    bool isPasswordEdited() const { return m_passwordEdited; }
    bool isSaveLoginChecked() const;
    // The fields as they stand, untrimmed; no region while the pop-up is empty.
    LoginSettings::Values shownSettings() const;

    void setRegions(const QStringList& names, int current);
    // -1 while the pop-up is empty.
    int currentRegion() const;
    QString currentRegionName() const;

    // All controls at once, as while the directory loads.
    void setControlsEnabled(bool enabled);
    // During a login the controls are off and the button says so.
    void setBusy(bool busy);
    void showProgress(const QString& text, int value, int maximum);
    void setProgress(int value, int maximum);
    // A tick of the speed test's wait: the bar and the measurement view.
    void setMeasurementElapsed(int seconds, int maximum);
    void setProgressText(const QString& text);
    void endProgress();
    // The speed test as one row per relay, in place of the bare progress bar; ends with endProgress().
    void showMeasurement(const SshServerList& servers);
    // One view for the window's whole life.
    MeasurementView* measurementView() const { return m_measurement; }

    // While the directory loads the credentials can be typed; the region and the login wait.
    void setDirectoryLoading(bool loading);
    // The login cannot work (a required tool is missing): the button stays off and says why.
    void blockLogin();
    bool isLoginBlocked() const { return m_loginBlocked; }
    // The id field when empty, else the password field.
    void focusFirstEmptyField();

Q_SIGNALS:
    void loginRequested();
    void regionChosen(int index);
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void describeForScreenReaders();

    std::unique_ptr<Ui::LoginWindow> m_ui;
    bool m_passwordEdited = false;
    bool m_loginBlocked = false;
    MeasurementView* m_measurement = nullptr;
};

} // namespace qm
