// The account-creation screen: e-mail, optional nickname, password and its
// confirmation on a card under the logo, the local checks (length, equality)
// that enable the button, the account error of the view model, and the way
// back to the login screen. It keeps only what is typed.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace quillvane::app {

class AppViewModel;
class ErrorBox;
class FilledButton;
class LanguageManager;
class PasswordField;
class TextButton;

class RegisterView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RegisterView)

 public:
  static constexpr qsizetype kMinPasswordLength = 8;

  RegisterView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  // A confirmation is typed and differs from the password.
  bool passwordMismatch() const;
  // E-mail present (blanks count), password of 8 or more characters, equal
  // confirmation, and no request running.
  bool canSubmit() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildLayout();
  QWidget* buildForm();
  void connectEvents();
  // Starts the registration: the e-mail trimmed of white space and line
  // breaks, the password and the nickname exactly as typed.
  void submit();
  void returnToLogin();
  // Reads the view model and the language store again and updates every
  // text, the error box, the mismatch hint and the submit button.
  void redraw();

  AppViewModel& m_vm;
  LanguageManager& m_lm;

  TextButton* m_back = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_subtitle = nullptr;
  ErrorBox* m_errorBox = nullptr;
  QLabel* m_emailCaption = nullptr;
  QLineEdit* m_email = nullptr;
  QLabel* m_nicknameCaption = nullptr;
  QLineEdit* m_nickname = nullptr;
  QLabel* m_passwordCaption = nullptr;
  PasswordField* m_password = nullptr;
  QLabel* m_confirmCaption = nullptr;
  PasswordField* m_confirm = nullptr;
  QLabel* m_mismatchHint = nullptr;
  FilledButton* m_submit = nullptr;
  QLabel* m_haveAccount = nullptr;
  TextButton* m_loginLink = nullptr;
};

}  // namespace quillvane::app
