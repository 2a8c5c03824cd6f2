// Pictures of every screen of this part in every language, saved as test
// artefacts into QV_SCREENSHOT_DIR (the build tree sets it), for a person
// to compare with the layouts. Each picture is also checked to hold more
// than the background.
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "UiTestSupport.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/DarkScheme.hpp"
#include "ui/LoginView.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/RegisterView.hpp"
#include "ui/RootView.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {
namespace {

using test::child;
using test::settle;

// Grabs `widget` shown at `size` into `dir/name.png`.
void save(QWidget& widget, QSize size, const QString& dir, const QString& name) {
  // The widget is resized and shown, its window is waited on until exposed, events are settled,
  // and a further 50 ms passes before the grab.
  widget.resize(size);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  settle();
  QTest::qWait(50);
  const QImage shot = widget.grab().toImage();
  QSet<QRgb> colours;
  // Every third pixel in each direction is sampled: a 440 by 680 view gives 147 × 227 = 33,369
  // samples, and these must hold more than 12 distinct colours.
  for (int y = 0; y < shot.height(); y += 3) {
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 12) << name.toStdString() << " shows little beyond its background";
  EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

// A node with an id, a name and a flag emoji, selected to fill the menu bar's idle and connected
// pictures.
NodeInfo tokyo() {
  NodeInfo node;
  node.id = 7;
  node.name = QStringLiteral("Tokyo 1");
  node.flagEmoji = QStringLiteral("\U0001F1EF\U0001F1F5");
  return node;
}

// The fixture is parameterised by language, so each TEST_P below runs once per language and tags
// its file names with that language.
class ScreenshotsTest : public ::testing::TestWithParam<AppLanguage> {
 protected:
  void SetUp() override {
    dir = test::screenshotDir();
    // GTEST_SKIP in SetUp skips the test body as well, so nothing is drawn when no directory is
    // set.
    if (dir.isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    lm->setLanguage(GetParam());
    // The interface font depends on the language; TearDown puts back the English one so that later
    // tests in the same process do not inherit it.
    applyInterfaceFont(GetParam());  // as the app does
    vm = test::makeViewModel();
    // For a language whose raw value is "en", the suffix is "-en", giving for example
    // "login-empty-en.png".
    suffix = QLatin1Char('-') + rawValue(GetParam());
  }
  void TearDown() override { applyInterfaceFont(AppLanguage::en); }

  QString dir;
  QString suffix;
  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
};

TEST_P(ScreenshotsTest, Login) {
  LoginView view(*vm, *lm);
  save(view, {440, 680}, dir, QStringLiteral("login-empty") + suffix);
  test::typeText(child<QLineEdit>(view, "emailField"), QStringLiteral("user@example.com"));
  test::typeText(child<PasswordField>(view, "passwordField")->edit(), QStringLiteral("secret"));
  vm->setAuthError(QStringLiteral("Invalid email or password"));
  settle();
  save(view, {440, 680}, dir, QStringLiteral("login-error") + suffix);
  // The test peer sets the loading state directly, so no request is sent.
  AppViewModelTestPeer::setAuthLoading(*vm, true);
  settle();
  save(view, {440, 680}, dir, QStringLiteral("login-loading") + suffix);
}

TEST_P(ScreenshotsTest, Register) {
  RegisterView view(*vm, *lm);
  save(view, {440, 680}, dir, QStringLiteral("register-empty") + suffix);
  test::typeText(child<QLineEdit>(view, "emailField"), QStringLiteral("new@example.com"));
  test::typeText(child<PasswordField>(view, "passwordField")->edit(), QStringLiteral("12345678"));
  // The confirmation "1234" does not match "12345678", and a service error is set as well, so the
  // picture has both messages; its 900 px height is taller than the 680 used elsewhere.
  test::typeText(child<PasswordField>(view, "confirmField")->edit(), QStringLiteral("1234"));
  vm->setAuthError(QStringLiteral("Email already registered"));
  settle();
  save(view, {440, 900}, dir, QStringLiteral("register-mismatch-full") + suffix);
}

TEST_P(ScreenshotsTest, MenuBar) {
  MenuBarView view(*vm, *lm);
  // The menu bar is drawn in the dark scheme and grabbed at its own size.
  applyDarkScheme(view);
  save(view, view.size(), dir, QStringLiteral("menubar-signed-out") + suffix);
  vm->setScreen(Screen::home);
  vm->setSelectedNode(tokyo());
  settle();
  save(view, view.size(), dir, QStringLiteral("menubar-idle") + suffix);
  AppViewModelTestPeer::setVpnLoading(*vm, true);
  // The status texts come from the language manager, so they are in the language under test.
  AppViewModelTestPeer::setVpnStatus(*vm, lm->t(QStringLiteral("vpn_connecting")));
  settle();
  save(view, view.size(), dir, QStringLiteral("menubar-connecting") + suffix);
  // Loading is cleared before connected is set, so the last picture does not show both states at
  // once.
  AppViewModelTestPeer::setVpnLoading(*vm, false);
  AppViewModelTestPeer::setConnected(*vm, true);
  AppViewModelTestPeer::setVpnStatus(*vm, lm->t(QStringLiteral("vpn_connected")));
  settle();
  save(view, view.size(), dir, QStringLiteral("menubar-connected") + suffix);
}

TEST(SymbolsScreenshot, AllSymbolsAtTwoSizes) {
  const QString dir = test::screenshotDir();
  if (dir.isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
  const Symbol symbols[] = {Symbol::checkmark, Symbol::shield,         Symbol::shieldFill, Symbol::power,
                            Symbol::chevronLeft, Symbol::lock,         Symbol::lockFill,   Symbol::arrowClockwise,
                            Symbol::boltFill,  Symbol::rectanglePortraitAndArrowRight};
  // The sheet has ten 56 px cells across and two rows; in the top row each 32 px symbol sits 12 px
  // from its cell's edges (12 + 32 + 12 = 56).
  QImage sheet(10 * 56, 2 * 56, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(clrBgCard());
  QPainter painter(&sheet);
  for (int i = 0; i < 10; ++i) {
    drawSymbol(painter, symbols[i], QRectF(i * 56 + 12, 12, 32, 32), clrTextPrimary());
    // The second row starts at y = 56 + 21 = 77 and draws each symbol at the side symbolSide gives
    // for 12.
    drawSymbol(painter, symbols[i], QRectF(i * 56 + 21, 56 + 21, symbolSide(12), symbolSide(12)), clrTextSecondary());
  }
  // The painter is ended before the image is saved.
  painter.end();
  EXPECT_TRUE(sheet.save(dir + QStringLiteral("/symbols.png")));
}

TEST(CrossFadeScreenshot, HalfwayFromLoginToRegistration) {
  const QString dir = test::screenshotDir();
  if (dir.isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
  test::clearSettings();
  auto lm = LanguageManagerTestPeer::make();
  auto vm = test::makeViewModel();
  RootView root(*vm, *lm);
  root.resize(440, 680);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  vm->setScreen(Screen::register_);
  settle();
  ASSERT_NE(root.fade(), nullptr);
  // The fade is paused and moved to half of kFadeMilliseconds, so the grab shows both screens
  // midway through.
  root.fade()->pause();
  root.fade()->setCurrentTime(RootView::kFadeMilliseconds / 2);
  EXPECT_TRUE(root.grab().save(dir + QStringLiteral("/crossfade-halfway.png")));
  root.fade()->resume();
}

// Google Test names may only hold letters, digits and underscores, so any '-' in a language's raw
// value becomes '_' in the test name.
INSTANTIATE_TEST_SUITE_P(AllLanguages, ScreenshotsTest, ::testing::ValuesIn(kAllLanguages),
                         [](const ::testing::TestParamInfo<AppLanguage>& param) {
                           return rawValue(param.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

}  // namespace
}  // namespace quillvane::app
