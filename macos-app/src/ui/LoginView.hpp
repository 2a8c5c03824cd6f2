// The sign-in screen: e-mail and password on a card under the logo, the
// account error of the view model, and the way to the registration screen.
// It keeps only what is typed; everything else is read from the view model
// and the language store whenever either announces a change.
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

class LoginView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LoginView)

 public:
  LoginView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  // Both texts present (as typed: blanks count) and no sign-in running.
  bool canSubmit() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildLayout();
  void connectEvents();
  // Starts the sign-in: the e-mail trimmed of white space and line breaks,
  // the password exactly as typed.
  void submit();
  void openRegistration();
  // Reads the view model and the language store again and updates every
  // text, the error box and the submit button.
  void redraw();

  AppViewModel& m_vm;
  LanguageManager& m_lm;

  QLabel* m_slogan = nullptr;
  QLabel* m_heading = nullptr;
  ErrorBox* m_errorBox = nullptr;
  QLabel* m_emailCaption = nullptr;
  QLineEdit* m_email = nullptr;
  QLabel* m_passwordCaption = nullptr;
  PasswordField* m_password = nullptr;
  FilledButton* m_submit = nullptr;
  QLabel* m_noAccount = nullptr;
  TextButton* m_registerLink = nullptr;
};

}  // namespace quillvane::app
