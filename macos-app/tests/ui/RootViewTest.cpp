// The screen switch: one screen per value of the view model's screen, built
// afresh each time, a 0.2 s cross-fade, the fixed width, and the screens'
// requests passed on.
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "SignInRequests.hpp"
#include "UiTestSupport.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/LoginView.hpp"
#include "ui/RegisterView.hpp"
#include "ui/RootView.hpp"

namespace quillvane::app {
namespace {

using test::child;
using test::settle;

// Each test starts from cleared settings, a fresh language manager and view model, and a RootView
// over both at 440 by 680; that width is what the tests later expect to survive every switch.
class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    vm = test::makeViewModel();
    root = std::make_unique<RootView>(*vm, *lm);
    root->resize(440, 680);
  }

  // Members are destroyed in reverse order, so root goes first, before the view model and language
  // manager it holds references to.
  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
  std::unique_ptr<RootView> root;
};

TEST_F(RootViewTest, ShowsExactlyTheScreenOfTheViewModel) {
  struct Step {
    Screen screen;
    const char* view;
  };
  // The first step sets the screen the root starts on (the next test finds a LoginView before any
  // switch), and the last comes back to login after two other screens.
  const Step steps[] = {{Screen::login, "LoginView"},
                        {Screen::register_, "RegisterView"},
                        {Screen::home, "HomeView"},
                        {Screen::login, "LoginView"}};
  root->show();
  for (const Step& step : steps) {
    vm->setScreen(step.screen);
    settle();
    EXPECT_EQ(root->shownScreen(), step.screen);
    ASSERT_NE(root->currentScreen(), nullptr);
    EXPECT_EQ(root->currentScreen()->objectName(), QLatin1String(step.view));
    // The current screen must cover the root's whole rect.
    EXPECT_EQ(root->currentScreen()->geometry(), root->rect());
    // findChildren also finds hidden widgets, so a total of exactly one across the three screen
    // names means the outgoing screen was removed, not just hidden.
    int screens = 0;
    for (const char* name : {"LoginView", "RegisterView", "HomeView"}) {
      screens += root->findChildren<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly).size();
    }
    EXPECT_EQ(screens, 1) << "the outgoing screen is gone";
    EXPECT_EQ(root->width(), 440);
  }
}

// The root is never shown here; the screens switch while it is hidden.
TEST_F(RootViewTest, ScreensShownAgainStartEmptyAndMasked) {
  auto* login = qobject_cast<LoginView*>(root->currentScreen());
  ASSERT_NE(login, nullptr);
  test::typeText(child<QLineEdit>(*login, "emailField"), QStringLiteral("a@b.c"));
  // The switch goes through the screen's own link, not the view model, so the screen's request has
  // to be passed on by the root.
  QTest::mouseClick(child<TextButton>(*login, "registerLink"), Qt::LeftButton);
  settle();

  auto* registration = qobject_cast<RegisterView*>(root->currentScreen());
  ASSERT_NE(registration, nullptr);
  test::typeText(child<QLineEdit>(*registration, "nicknameField"), QStringLiteral("nick"));
  auto* password = child<PasswordField>(*registration, "passwordField");
  test::typeText(password->edit(), QStringLiteral("12345678"));
  // The toggle unmasks the password; after leaving and returning, the new screen must be masked
  // again (checked below as Password echo mode).
  QTest::mouseClick(password->toggle(), Qt::LeftButton);
  QTest::mouseClick(child<TextButton>(*registration, "backButton"), Qt::LeftButton);
  settle();

  login = qobject_cast<LoginView*>(root->currentScreen());
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(child<QLineEdit>(*login, "emailField")->text().isEmpty());
  EXPECT_FALSE(child<PasswordField>(*login, "passwordField")->isShown());

  // This time the switch comes from the view model directly, and the registration screen built
  // anew must hold neither the nickname nor the password typed before.
  vm->setScreen(Screen::register_);
  settle();
  registration = qobject_cast<RegisterView*>(root->currentScreen());
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(child<QLineEdit>(*registration, "nicknameField")->text().isEmpty());
  password = child<PasswordField>(*registration, "passwordField");
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(password->edit()->echoMode(), QLineEdit::Password);
}

TEST_F(RootViewTest, SwitchCrossFadesInTwoTenthsOfASecond) {
  root->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
  // The screen present at construction appears without any fade.
  EXPECT_EQ(root->fade(), nullptr) << "nothing fades at the first screen";
  vm->setScreen(Screen::register_);
  settle();
  QVariantAnimation* fade = root->fade();
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 200);
  EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
  // The value runs from 1.0 down to 0.0 over 200 ms, while the new screen is already current, as
  // checked next.
  EXPECT_EQ(fade->startValue().toReal(), 1.0);
  EXPECT_EQ(fade->endValue().toReal(), 0.0);
  EXPECT_EQ(root->currentScreen()->objectName(), QStringLiteral("RegisterView")) << "the new screen is in place at once";
  // fade() returns to null once the animation has ended; the 2 s limit is ten times its duration.
  EXPECT_TRUE(QTest::qWaitFor([&] { return root->fade() == nullptr; }, 2000));
  EXPECT_EQ(root->width(), 440);
}

TEST_F(RootViewTest, ItsScreensReachTheViewModel) {
  // For this object's life the service URL setting points at a fake service, so the requests below
  // reach it.
  test::SignInRequests service;
  auto* login = qobject_cast<LoginView*>(root->currentScreen());
  ASSERT_NE(login, nullptr);
  test::typeText(child<QLineEdit>(*login, "emailField"), QStringLiteral(" a@b.c "));
  test::typeText(child<PasswordField>(*login, "passwordField")->edit(), QStringLiteral("secret"));
  QTest::mouseClick(child<FilledButton>(*login, "submitButton"), Qt::LeftButton);
  // bodies() first waits up to 10 s for the view model's sign-in to stop loading, then returns the
  // request bodies whose path matches; one click must give exactly one.
  const auto logins = service.bodies(*vm, "/api/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));

  vm->setScreen(Screen::register_);
  settle();
  auto* registration = qobject_cast<RegisterView*>(root->currentScreen());
  ASSERT_NE(registration, nullptr);
  // The password and its confirmation match and have eight characters, so the submit actually
  // sends a request.
  test::typeText(child<QLineEdit>(*registration, "emailField"), QStringLiteral("n@b.c"));
  test::typeText(child<PasswordField>(*registration, "passwordField")->edit(), QStringLiteral("12345678"));
  test::typeText(child<PasswordField>(*registration, "confirmField")->edit(), QStringLiteral("12345678"));
  QTest::mouseClick(child<FilledButton>(*registration, "submitButton"), Qt::LeftButton);
  const auto registrations = service.bodies(*vm, "/api/auth/register");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].value(QStringLiteral("email")).toString(), QStringLiteral("n@b.c"));
}

}  // namespace
}  // namespace quillvane::app
