// The registration screen with real widgets: the local checks by
// user-perceived characters and canonical equivalence, what reaches the view
// model, the error box, Return, the toggles and the way back.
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
#include "ui/RegisterView.hpp"
#include "ui/TextMeasures.hpp"

namespace quillvane::app {
namespace {

using test::child;
using test::settle;
using test::shownIn;

// Exercises the registration screen through its real widgets. It covers the rule that enables
// submit, which counts password length in user-perceived characters and compares passwords under
// canonical equivalence. It also covers the body sent to /api/auth/register, which edits clear the
// error, Return, the Show/Hide toggles, the way back to login and language switches. SetUp clears
// stored settings, builds a fresh LanguageManager, view model and RegisterView, and finds each
// child widget by object name. Tests either set field text and settle, or type through test
// helpers so the view's edit handlers run as they would for a user. repeat() joins part times
// times, to build passwords of a set length.
QString repeat(const QString& part, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

class RegisterViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    vm = test::makeViewModel();
    view = std::make_unique<RegisterView>(*vm, *lm);
    // Resized so the child widgets have real geometry before clicks and shownIn checks.
    view->resize(440, 680);
    email = child<QLineEdit>(*view, "emailField");
    nickname = child<QLineEdit>(*view, "nicknameField");
    passwordField = child<PasswordField>(*view, "passwordField");
    confirmField = child<PasswordField>(*view, "confirmField");
    // Text and keys go to the inner edit of each PasswordField; its toggle is a separate child.
    password = passwordField->edit();
    confirm = confirmField->edit();
    submit = child<FilledButton>(*view, "submitButton");
    errorBox = child<ErrorBox>(*view, "errorBox");
    hint = child<QLabel>(*view, "mismatchHint");
  }

  // Sets text directly and leaves the nickname alone, since it plays no part in the submit rule;
  // settle lets the view redo its checks.
  void fill(const QString& e, const QString& p, const QString& c) {
    email->setText(e);
    password->setText(p);
    confirm->setText(c);
    settle();
  }

  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
  std::unique_ptr<RegisterView> view;
  QLineEdit* email = nullptr;
  QLineEdit* nickname = nullptr;
  PasswordField* passwordField = nullptr;
  PasswordField* confirmField = nullptr;
  QLineEdit* password = nullptr;
  QLineEdit* confirm = nullptr;
  FilledButton* submit = nullptr;
  ErrorBox* errorBox = nullptr;
  QLabel* hint = nullptr;
};

TEST_F(RegisterViewTest, SubmitNeedsEmailEightCharactersAndAnEqualConfirmation) {
  const QString smile = QStringLiteral("\U0001F600");          // two UTF-16 units
  const QString flagJp = QStringLiteral("\U0001F1EF\U0001F1F5");  // two code points, one character
  const QString eAcute = QStringLiteral("e\u0301");             // a letter and its mark, one character
  struct Case {
    const char* what;
    QString email, password, confirm;
    bool loading;
    bool canSubmit;
    bool mismatch;
  };
  // Submit needs a non-empty e-mail (blanks are not trimmed), a password of at least 8 characters,
  // a confirmation equal to it and no request running. The hint shows only for a non-empty
  // confirmation that differs. 7 flags are 28 UTF-16 units but only 7 characters, so they fail,
  // while 8 emoji pass at 16 units.
  const Case cases[] = {
      {"7 characters", "a@b.c", "1234567", "1234567", false, false, false},
      {"8 characters", "a@b.c", "12345678", "12345678", false, true, false},
      {"no e-mail", "", "12345678", "12345678", false, false, false},
      {"blank e-mail counts", "   ", "12345678", "12345678", false, true, false},
      {"empty confirmation", "a@b.c", "12345678", "", false, false, false},
      {"differing confirmation", "a@b.c", "12345678", "2", false, false, true},
      {"untrimmed comparison", "a@b.c", "12345678 ", "12345678", false, false, true},
      {"8 emoji", "a@b.c", repeat(smile, 8), repeat(smile, 8), false, true, false},
      {"7 emoji (14 units)", "a@b.c", repeat(smile, 7), repeat(smile, 7), false, false, false},
      {"7 flags (28 units)", "a@b.c", repeat(flagJp, 7), repeat(flagJp, 7), false, false, false},
      {"7 marked letters", "a@b.c", repeat(eAcute, 7), repeat(eAcute, 7), false, false, false},
      {"precomposed vs decomposed", "a@b.c", QStringLiteral("passw\u00F6rd"), QStringLiteral("passwo\u0308rd"),
       false, true, false},
      {"request running", "a@b.c", "12345678", "12345678", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppViewModelTestPeer::setAuthLoading(*vm, c.loading);
    fill(c.email, c.password, c.confirm);
    EXPECT_EQ(view->canSubmit(), c.canSubmit);
    EXPECT_EQ(view->passwordMismatch(), c.mismatch);
    EXPECT_EQ(shownIn(hint, *view), c.mismatch);
    EXPECT_EQ(submit->isEnabled(), c.canSubmit);
    // A disabled button is drawn at half opacity and an enabled one fully opaque.
    EXPECT_NEAR(submit->fill().alphaF(), c.canSubmit ? 1.0 : 0.5, 0.01);
  }
}

TEST_F(RegisterViewTest, CountsAndComparesByCharacters) {
  EXPECT_EQ(graphemeCount(QString()), 0);
  EXPECT_EQ(graphemeCount(QStringLiteral("abc")), 3);
  // The flag, the emoji and e with its mark are 8 UTF-16 units in all but count as 3 characters.
  EXPECT_EQ(graphemeCount(QStringLiteral("\U0001F1EF\U0001F1F5\U0001F600e\u0301")), 3);
  EXPECT_TRUE(canonicallyEqual(QStringLiteral("\u00E9"), QStringLiteral("e\u0301")));
  EXPECT_FALSE(canonicallyEqual(QStringLiteral("\u00E9"), QStringLiteral("e")));
  // No trimming before comparing, so a trailing space makes two strings differ.
  EXPECT_FALSE(canonicallyEqual(QStringLiteral("a"), QStringLiteral("a ")));
}

TEST_F(RegisterViewTest, HintAppearsAtTheFirstDifferingConfirmationCharacter) {
  test::typeText(email, QStringLiteral("a@b.c"));
  test::typeText(password, QStringLiteral("12345678"));
  EXPECT_FALSE(shownIn(hint, *view));
  EXPECT_FALSE(submit->isEnabled());
  // The first confirmation key already differs, so the hint shows at once.
  test::typeText(confirm, QStringLiteral("x"));
  EXPECT_TRUE(shownIn(hint, *view));
  confirm->clear();
  test::typeText(confirm, QStringLiteral("1234567"));
  EXPECT_TRUE(shownIn(hint, *view)) << "a prefix still differs";
  test::typeText(confirm, QStringLiteral("8"));
  EXPECT_FALSE(shownIn(hint, *view));
  EXPECT_TRUE(submit->isEnabled());
}

TEST_F(RegisterViewTest, ButtonSendsTrimmedEmailAndUntouchedPasswordAndNickname) {
  test::SignInRequests service;
  // Ideographic and no-break spaces are trimmed from the e-mail as well as ASCII ones. The
  // confirmation is in decomposed form, yet canonical equality lets the button enable.
  test::insertText(email, QStringLiteral("\u3000 new@b.c \u00A0"));
  test::insertText(nickname, QStringLiteral("  Nick  "));
  test::insertText(password, QStringLiteral("passw\u00F6rd "));
  test::insertText(confirm, QStringLiteral("passwo\u0308rd "));
  ASSERT_TRUE(submit->isEnabled());
  QTest::mouseClick(submit, Qt::LeftButton);
  auto sent = service.bodies(*vm, "/api/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(QStringLiteral("email")).toString(), QStringLiteral("new@b.c"));
  EXPECT_EQ(sent[0].value(QStringLiteral("password")).toString(), QStringLiteral("passw\u00F6rd "))
      << "as typed in the password field";
  EXPECT_EQ(sent[0].value(QStringLiteral("nickname")).toString(), QStringLiteral("  Nick  "));

  // Only the optional nickname is cleared, so submit stays enabled for a second request.
  nickname->clear();
  QTest::mouseClick(submit, Qt::LeftButton);
  sent = service.bodies(*vm, "/api/auth/register");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].contains(QStringLiteral("nickname"))) << "an empty nickname is sent as absent";
}

TEST_F(RegisterViewTest, ReturnDoesNothingInAnyField) {
  test::SignInRequests service;
  fill(QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("12345678"));
  ASSERT_TRUE(view->canSubmit());
  // Return and Enter in every field, and again in the password field after its toggle reveals it,
  // start nothing.
  for (QLineEdit* field : {email, nickname, password, confirm}) {
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
  }
  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
  QTest::keyClick(password, Qt::Key_Return);
  EXPECT_FALSE(vm->authLoading()) << "no registration started";
  // The wait gives any request queued by a key time to appear before the bodies are read.
  QTest::qWait(300);
  EXPECT_TRUE(service.bodies(*vm, "/api/auth/register").empty());
}

TEST_F(RegisterViewTest, EditsClearTheErrorButTheNicknameLeavesIt) {
  struct Case {
    const char* field;
    bool clears;
  };
  // The two password edits are reached through fixture members rather than object names, which the
  // lookup below maps by name.
  const Case cases[] = {{"nicknameField", false}, {"emailField", true}, {"password", true}, {"confirm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    vm->setAuthError(QStringLiteral("E-mail already registered"));
    settle();
    ASSERT_TRUE(shownIn(errorBox, *view));
    QLineEdit* field = std::string_view(c.field) == "password"  ? password
                       : std::string_view(c.field) == "confirm" ? confirm
                                                                : child<QLineEdit>(*view, c.field);
    test::typeText(field, QStringLiteral("z"));
    // The e-mail and both password edits clear the stored error; typing in the nickname leaves it
    // set and shown.
    EXPECT_EQ(vm->authError().has_value(), !c.clears);
    EXPECT_EQ(shownIn(errorBox, *view), !c.clears);
  }
}

TEST_F(RegisterViewTest, TogglesAreIndependentAndKeepTheText) {
  test::typeText(password, QStringLiteral("abcdefgh"));
  test::typeText(confirm, QStringLiteral("abcdefgh"));
  // Each toggle changes only its own field's echo mode and label.
  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
  EXPECT_EQ(passwordField->toggle()->text(), QStringLiteral("Hide"));
  EXPECT_EQ(confirmField->toggle()->text(), QStringLiteral("Show"));
  QTest::mouseClick(confirmField->toggle(), Qt::LeftButton);
  QTest::mouseClick(passwordField->toggle(), Qt::LeftButton);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
  // Switching the echo mode back and forth keeps the text.
  EXPECT_EQ(password->text(), QStringLiteral("abcdefgh"));
  EXPECT_EQ(confirm->text(), QStringLiteral("abcdefgh"));
}

// A real click on a field's Show/Hide, with the keys going wherever the
// focus is: the caret stays where it was in that field.
TEST_F(RegisterViewTest, ShowAndHideLeaveTheKeyboardInTheirField) {
  test::SignInRequests service;
  // The window is shown and made active so key events sent to the focus reach the edits.
  ASSERT_TRUE(test::showActive(*view));
  test::insertText(email, QStringLiteral("a@b.c"));
  for (PasswordField* field : {passwordField, confirmField}) {
    SCOPED_TRACE(field->objectName().toStdString());
    QLineEdit* edit = field->edit();
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), edit);
    ASSERT_TRUE(test::typeAtFocus(QStringLiteral("1234567")));
    // The caret is left between 6 and 7, so later inserts land there.
    ASSERT_TRUE(test::keyAtFocus(Qt::Key_Left));

    QTest::mouseClick(field->toggle(), Qt::LeftButton);
    ASSERT_TRUE(field->isShown());
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_TRUE(test::typeAtFocus(QStringLiteral("X")));
    QTest::mouseClick(field->toggle(), Qt::LeftButton);
    ASSERT_FALSE(field->isShown());
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_TRUE(test::typeAtFocus(QStringLiteral("Y")));
    EXPECT_TRUE(test::keyAtFocus(Qt::Key_Backspace));
    // X went in before 7; Y went in after X and Backspace removed it, leaving '123456X7' (8
    // characters) in the same field.
    EXPECT_EQ(edit->text(), QStringLiteral("123456X7"));
  }

  // Both fields now hold the same 8 characters, so submit is allowed and the sent password shows
  // the typing landed where expected.
  ASSERT_TRUE(view->canSubmit());
  QTest::mouseClick(submit, Qt::LeftButton);
  const auto sent = service.bodies(*vm, "/api/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(QStringLiteral("password")).toString(), QStringLiteral("123456X7"));
}

TEST_F(RegisterViewTest, BackAndLoginLinkClearTheErrorBeforeSwitching) {
  // Each control goes back to login and clears the error first, even while a request is loading.
  for (const char* button : {"backButton", "loginLink"}) {
    SCOPED_TRACE(button);
    vm->setScreen(Screen::register_);
    vm->setAuthError(QStringLiteral("E-mail already registered"));
    AppViewModelTestPeer::setAuthLoading(*vm, true);  // they work while a request runs
    settle();
    std::vector<std::pair<Screen, bool>> seen;
    // objectWillChange fires before each change, so each entry records the state just before it:
    // first the error clearing, then the screen switch.
    auto watch = QObject::connect(vm.get(), &AppViewModel::objectWillChange, view.get(),
                                  [&] { seen.emplace_back(vm->screen(), vm->authError().has_value()); });
    QTest::mouseClick(child<TextButton>(*view, button), Qt::LeftButton);
    QObject::disconnect(watch);
    EXPECT_EQ(vm->screen(), Screen::login);
    EXPECT_FALSE(vm->authError().has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(Screen::register_, true));
    EXPECT_EQ(seen[1], std::make_pair(Screen::register_, false));
  }
}

TEST_F(RegisterViewTest, LanguageSwitchRedrawsEveryKeyedTextIncludingTheHint) {
  fill(QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("1"));
  vm->setAuthError(QStringLiteral("kept as stored"));
  // The confirmation '1' differs, so the hint is on screen. Each keyed text must appear among the
  // labels in every language, while the auth error stays exactly as stored.
  for (AppLanguage language : {AppLanguage::zhTW, AppLanguage::ru, AppLanguage::zhCN, AppLanguage::en}) {
    SCOPED_TRACE(rawValue(language).toStdString());
    lm->setLanguage(language);
    settle();
    QStringList texts;
    for (const QLabel* label : view->findChildren<QLabel*>()) texts << label->text();
    for (const char* key : {"create_account", "start_experience", "email_label", "nickname_optional",
                            "password_min_8", "confirm_password", "password_mismatch", "have_account"}) {
      EXPECT_TRUE(texts.contains(lm->t(QLatin1String(key)))) << key;
    }
    EXPECT_EQ(hint->text(), lm->t(QStringLiteral("password_mismatch")));
    EXPECT_EQ(child<TextButton>(*view, "backButton")->text(), lm->t(QStringLiteral("back")));
    EXPECT_EQ(child<TextButton>(*view, "loginLink")->text(), lm->t(QStringLiteral("login_now")));
    EXPECT_EQ(submit->text(), lm->t(QStringLiteral("register_button")));
    EXPECT_EQ(confirmField->toggle()->text(), lm->t(QStringLiteral("show_password")));
    EXPECT_EQ(errorBox->text(), QStringLiteral("kept as stored"));
  }
  // One literal check ties the mismatch key to real text, not only to whatever lm->t returns.
  lm->setLanguage(AppLanguage::zhCN);
  settle();
  EXPECT_EQ(hint->text(), QStringLiteral("两次密码不一致"));
}

TEST_F(RegisterViewTest, SpinnerWhileRegistering) {
  fill(QStringLiteral("a@b.c"), QStringLiteral("12345678"), QStringLiteral("12345678"));
  // Loading is set after the fields are valid: the button shows its spinner and is disabled at
  // half opacity even though its inputs pass.
  AppViewModelTestPeer::setAuthLoading(*vm, true);
  settle();
  EXPECT_TRUE(submit->isLoading());
  EXPECT_TRUE(shownIn(submit->spinner(), *view));
  EXPECT_FALSE(submit->isEnabled());
  EXPECT_NEAR(submit->fill().alphaF(), 0.5, 0.01);
}

}  // namespace
}  // namespace quillvane::app
