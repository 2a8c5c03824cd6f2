// The login screen with real widgets: what enables the button, what reaches
// the service through the view model, the error box, Return, show/hide, the
// registration link and the language switch.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "SignInRequests.hpp"
#include "UiTestSupport.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/LoginView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {
namespace {

using test::child;
using test::settle;
using test::shownIn;

// Every test starts from cleared settings with its own language manager, view model and view; the
// widgets are found by object name, and password is the line edit inside the password field, where
// text and keys go.
class LoginViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    vm = test::makeViewModel();
    view = std::make_unique<LoginView>(*vm, *lm);
    view->resize(440, 680);
    email = child<QLineEdit>(*view, "emailField");
    passwordField = child<PasswordField>(*view, "passwordField");
    password = passwordField->edit();
    submit = child<FilledButton>(*view, "submitButton");
    errorBox = child<ErrorBox>(*view, "errorBox");
  }

  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
  std::unique_ptr<LoginView> view;
  QLineEdit* email = nullptr;
  PasswordField* passwordField = nullptr;
  QLineEdit* password = nullptr;
  FilledButton* submit = nullptr;
  ErrorBox* errorBox = nullptr;
};

TEST_F(LoginViewTest, SubmitIsPossibleOnlyWithBothTextsAndNoSignInRunning) {
  struct Case {
    const char* email;
    const char* password;
    bool loading;
    bool canSubmit;
  };
  // Any non-empty text in both fields is enough, even a single space as the password; a running
  // sign-in disables the button whatever the fields hold.
  const Case cases[] = {
      {"", "", false, false},          {"a@b.c", "", false, false},
      {"", "secret", false, false},    {"   ", "secret", false, true},  // blanks count as an e-mail
      {"a@b.c", " ", false, true},     {"a@b.c", "secret", false, true},
      {"a@b.c", "secret", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "email '" << c.email << "' password '" << c.password << "' loading "
                                    << c.loading);
    email->setText(QString::fromUtf8(c.email));
    password->setText(QString::fromUtf8(c.password));
    AppViewModelTestPeer::setAuthLoading(*vm, c.loading);
    settle();
    EXPECT_EQ(view->canSubmit(), c.canSubmit);
    EXPECT_EQ(submit->isEnabled(), c.canSubmit);
    // An enabled button is fully opaque and a disabled one half transparent, while its colour
    // stays the primary colour.
    EXPECT_NEAR(submit->fill().alphaF(), c.canSubmit ? 1.0 : 0.5, 0.01);
    EXPECT_EQ(submit->fill().rgb(), clrPrimary().rgb());
    EXPECT_EQ(submit->isLoading(), c.loading);
  }
}

TEST_F(LoginViewTest, ButtonSendsTrimmedEmailAndUntouchedPassword) {
  test::SignInRequests service;
  // The leading ideographic space and trailing no-break space are trimmed along with the plain
  // spaces, while the password keeps its spaces exactly as typed.
  test::insertText(email, QStringLiteral(" \u3000a@b.c\u00A0 "));
  test::insertText(password, QStringLiteral("  pass word "));
  QTest::mouseClick(submit, Qt::LeftButton);
  auto sent = service.bodies(*vm, "/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));
  EXPECT_EQ(sent[0].value(QStringLiteral("password")).toString(), QStringLiteral("  pass word "));

  // Blanks only: enabled, and sent as an empty e-mail for the service to judge.
  email->setText(QStringLiteral("   "));
  settle();
  QTest::mouseClick(submit, Qt::LeftButton);
  // bodies returns every request to the login path so far, so the second click makes two.
  sent = service.bodies(*vm, "/api/auth/login");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].value(QStringLiteral("email")).toString(), QString());
}

// Return only signs in from the password field and only when a sign-in is possible; after the
// field switches to its plain form, Enter works as well.
TEST_F(LoginViewTest, ReturnSendsFromThePasswordFieldOnlyWhenPossible) {
  test::SignInRequests service;
  const auto sent = [&] { return service.bodies(*vm, "/api/auth/login").size(); };
  test::typeText(email, QStringLiteral("a@b.c"));
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(sent(), 0u) << "password empty";

  test::typeText(password, QStringLiteral("secret"));
  QTest::keyClick(email, Qt::Key_Return);
  EXPECT_EQ(sent(), 0u) << "Return in the e-mail field does nothing";

  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_EQ(sent(), 1u);

  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);  // the plain form
  QTest::keyClick(password, Qt::Key_Enter);
  EXPECT_EQ(sent(), 2u);

  AppViewModelTestPeer::setAuthLoading(*vm, true);
  settle();
  QTest::keyClick(password, Qt::Key_Return);
  // The 500 ms wait is expected to time out: if Return had started and finished a sign-in, loading
  // would have ended.
  EXPECT_FALSE(QTest::qWaitFor([&] { return !vm->authLoading(); }, 500)) << "no sign-in started or ended";
  AppViewModelTestPeer::setAuthLoading(*vm, false);
  EXPECT_EQ(sent(), 2u) << "a sign-in is running";
}

// A real click on Show/Hide, with the keys going wherever the focus is: the
// caret stays where it was in the field, and Return still signs in.
TEST_F(LoginViewTest, ShowAndHideLeaveTheKeyboardInThePasswordField) {
  // The window must really be active so keys go to the focused widget; the caret trace runs abc,
  // Left leaves the caret before c, X gives abXc, YZ gives abXYZc, and Backspace leaves abXYc.
  test::SignInRequests service;
  ASSERT_TRUE(test::showActive(*view));
  test::insertText(email, QStringLiteral("a@b.c"));
  QTest::mouseClick(password, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), password);
  ASSERT_TRUE(test::typeAtFocus(QStringLiteral("abc")));
  ASSERT_TRUE(test::keyAtFocus(Qt::Key_Left));

  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
  ASSERT_TRUE(passwordField->isShown());
  EXPECT_EQ(QApplication::focusWidget(), password);
  EXPECT_TRUE(test::typeAtFocus(QStringLiteral("X")));
  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
  ASSERT_FALSE(passwordField->isShown());
  EXPECT_EQ(QApplication::focusWidget(), password);
  EXPECT_TRUE(test::typeAtFocus(QStringLiteral("YZ")));
  EXPECT_TRUE(test::keyAtFocus(Qt::Key_Backspace));
  EXPECT_EQ(password->text(), QStringLiteral("abXYc"));

  // Return is sent to whatever has focus, so it still reaching the sign-in proves focus stayed in
  // the password field after both clicks.
  EXPECT_TRUE(test::keyAtFocus(Qt::Key_Return));
  const auto sent = service.bodies(*vm, "/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(QStringLiteral("password")).toString(), QStringLiteral("abXYc"));
}

TEST_F(LoginViewTest, ErrorBoxShowsEvenAnEmptyTextAndGoesAtTheFirstKeystroke) {
  EXPECT_FALSE(shownIn(errorBox, *view));
  // An empty error text still counts as an error, so the box shows with its padding alone as
  // height.
  vm->setAuthError(QString());
  settle();
  EXPECT_TRUE(shownIn(errorBox, *view));
  EXPECT_EQ(errorBox->text(), QString());
  EXPECT_GE(errorBox->sizeHint().height(), 2 * ErrorBox::kPadding);

  struct Case {
    const char* field;
    bool plainPassword;
  };
  const Case cases[] = {{"email", false}, {"password", false}, {"password", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << (c.plainPassword ? " (shown)" : ""));
    // The toggle is clicked only when the form differs, so the third case types into the plain
    // form of the password.
    if (passwordField->isShown() != c.plainPassword) QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
    vm->setAuthError(QStringLiteral("Invalid e-mail or password"));
    settle();
    ASSERT_TRUE(shownIn(errorBox, *view));
    EXPECT_EQ(errorBox->text(), QStringLiteral("Invalid e-mail or password"));
    // One character in either field clears the view model's error and hides the box.
    test::typeText(std::string_view(c.field) == "email" ? email : password, QStringLiteral("x"));
    EXPECT_FALSE(vm->authError().has_value());
    EXPECT_FALSE(shownIn(errorBox, *view));
  }
}

// The fixture's fresh manager is English, hence the Show and Hide texts.
TEST_F(LoginViewTest, ShowAndHideKeepTheTypedPassword) {
  test::typeText(password, QStringLiteral("s3cret!"));
  TextButton* toggle = passwordField->toggle();
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(toggle->text(), QStringLiteral("Hide"));
  EXPECT_EQ(password->text(), QStringLiteral("s3cret!"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(toggle->text(), QStringLiteral("Show"));
  EXPECT_EQ(password->text(), QStringLiteral("s3cret!"));
}

// Exactly two announcements: the first still has the error, the second has the error cleared but
// is still on the login screen, so the error goes before the screen switches to registration.
TEST_F(LoginViewTest, RegistrationLinkClearsTheErrorBeforeSwitching) {
  vm->setAuthError(QStringLiteral("Invalid e-mail or password"));
  settle();
  // Each announcement comes before its change, so the values seen at each
  // one tell the order of the changes.
  std::vector<std::pair<Screen, bool>> seen;
  QObject::connect(vm.get(), &AppViewModel::objectWillChange, view.get(),
                   [&] { seen.emplace_back(vm->screen(), vm->authError().has_value()); });
  QTest::mouseClick(child<TextButton>(*view, "registerLink"), Qt::LeftButton);
  EXPECT_EQ(vm->screen(), Screen::register_);
  EXPECT_FALSE(vm->authError().has_value());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(Screen::login, true));
  EXPECT_EQ(seen[1], std::make_pair(Screen::login, false));
}

TEST_F(LoginViewTest, LanguageSwitchRedrawsEveryKeyedTextButNotTheTitle) {
  struct Keyed {
    const char* name;
    const char* key;
  };
  const Keyed labels[] = {{"sloganLabel", "slogan"},       {"headingLabel", "login_title"},
                          {"noAccountLabel", "no_account"}};
  test::typeText(email, QStringLiteral("a@b.c"));
  // The loop ends on English so later checks and other tests start there.
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::zhCN, AppLanguage::zhTW, AppLanguage::en}) {
    SCOPED_TRACE(rawValue(language).toStdString());
    lm->setLanguage(language);
    settle();
    for (const Keyed& k : labels) {
      EXPECT_EQ(child<QLabel>(*view, k.name)->text(), lm->t(QLatin1String(k.key))) << k.name;
    }
    // Captions without object names are found by their text among all the view's labels.
    const QList<QLabel*> captions = view->findChildren<QLabel*>();
    QStringList texts;
    for (const QLabel* label : captions) texts << label->text();
    EXPECT_TRUE(texts.contains(lm->t(QStringLiteral("email_label"))));
    EXPECT_TRUE(texts.contains(lm->t(QStringLiteral("password_label"))));
    EXPECT_EQ(submit->text(), lm->t(QStringLiteral("login_button")));
    EXPECT_EQ(passwordField->toggle()->text(), lm->t(QStringLiteral("show_password")));
    EXPECT_EQ(child<TextButton>(*view, "registerLink")->text(), lm->t(QStringLiteral("register_now")));
    EXPECT_EQ(child<QLabel>(*view, "titleLabel")->text(), QStringLiteral("Quillvane"));
    EXPECT_EQ(email->text(), QStringLiteral("a@b.c")) << "typed text survives the switch";
  }
  lm->setLanguage(AppLanguage::ru);
  settle();
  // Literal Russian texts check that the switch shows real translations and not just whatever t
  // returns.
  EXPECT_EQ(child<QLabel>(*view, "noAccountLabel")->text(), QStringLiteral("Нет аккаунта? "));
  EXPECT_EQ(submit->text(), QStringLiteral("Войти"));
}

// While signing in the button shows a spinner and is disabled, yet the fields still take text, and
// typing clears the old error; when loading ends the button is enabled again with the fields still
// filled.
TEST_F(LoginViewTest, SpinnerReplacesTheTextWhileSigningInAndFieldsStayEditable) {
  test::typeText(email, QStringLiteral("a@b.c"));
  test::typeText(password, QStringLiteral("secret"));
  vm->setAuthError(QStringLiteral("old error"));
  AppViewModelTestPeer::setAuthLoading(*vm, true);
  settle();
  EXPECT_TRUE(submit->isLoading());
  EXPECT_TRUE(shownIn(submit->spinner(), *view));
  EXPECT_FALSE(submit->isEnabled());
  test::typeText(email, QStringLiteral("x"));
  EXPECT_EQ(email->text(), QStringLiteral("a@b.cx"));
  EXPECT_FALSE(vm->authError().has_value()) << "typing still clears the error";
  AppViewModelTestPeer::setAuthLoading(*vm, false);
  settle();
  EXPECT_FALSE(submit->isLoading());
  EXPECT_TRUE(submit->isEnabled());
}

}  // namespace
}  // namespace quillvane::app
