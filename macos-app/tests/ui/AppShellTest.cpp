// The scenes around the screens: the main window's settings and its
// content-shown notice, and the menu-bar extra's icon and panel.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "UiTestSupport.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarExtra.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/RootView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {
namespace {

using test::settle;

// Each test starts with cleared settings, its own LanguageManager made through the test peer in
// place of the shared one, and a test view model; the windows are built inside each test.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    vm = test::makeViewModel();
  }

  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
};

TEST_F(AppShellTest, MainWindowIsQuillvane440By680AndDark) {
  MainWindow window(*vm, *lm);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillvane"));
  EXPECT_EQ(window.size(), QSize(440, 680));
  EXPECT_EQ(window.minimumWidth(), 440);
  EXPECT_EQ(window.maximumWidth(), 440);
  // Only the width is pinned to 440; the height may grow past its starting 680.
  EXPECT_GT(window.maximumHeight(), 680) << "the height stays free";
  EXPECT_EQ(window.palette().color(QPalette::Window), clrBgDeep());
  EXPECT_EQ(window.rootView()->shownScreen(), Screen::login);
  EXPECT_EQ(window.rootView()->currentScreen()->objectName(), QStringLiteral("LoginView"));
}

TEST_F(AppShellTest, ContentShownAtTheFirstShowAndAtEveryReopening) {
  MainWindow window(*vm, *lm);
  // The spy counts each emission of contentShown over the test.
  QSignalSpy shown(&window, &MainWindow::contentShown);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(shown.count(), 1);
  window.close();  // the window only hides
  EXPECT_FALSE(window.isVisible());
  // The screen is changed while the window is hidden, and reopening must show that screen and not
  // the one shown before.
  vm->setScreen(Screen::register_);
  settle();
  window.bringToFront();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(shown.count(), 2);
  EXPECT_EQ(window.rootView()->shownScreen(), Screen::register_) << "reopened on the current screen";
  // A window that is already visible is only brought forward, so the count stays at 2.
  window.bringToFront();  // already open: brought forward, not shown again
  EXPECT_EQ(shown.count(), 2);
}

TEST_F(AppShellTest, IconFollowsTheConnection) {
  // With no tray the extra reports itself unavailable, but it still tracks the connection for its
  // icon.
  MenuBarExtra extra(*vm, *lm, /*trayAvailable=*/false);
  EXPECT_FALSE(extra.isAvailable());
  EXPECT_EQ(extra.iconSymbol(), Symbol::shield);
  // settle lets the connection change reach the extra before its icon is read.
  AppViewModelTestPeer::setConnected(*vm, true);
  settle();
  EXPECT_EQ(extra.iconSymbol(), Symbol::shieldFill);
  AppViewModelTestPeer::setConnected(*vm, false);
  settle();
  EXPECT_EQ(extra.iconSymbol(), Symbol::shield);
}

TEST_F(AppShellTest, PanelHoldsTheViewAndClosesAfterOpen) {
  MenuBarExtra extra(*vm, *lm, /*trayAvailable=*/false);
  extra.togglePanel();
  MenuBarPanel& panel = extra.panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_EQ(panel.width(), MenuBarView::kWidth);
  // The panel takes its height from the view it holds, and its width from MenuBarView::kWidth.
  EXPECT_EQ(panel.height(), panel.view()->height());
  // Asking for the main window closes the panel, and the next toggle opens it again.
  emit panel.view()->openMainWindowRequested();
  EXPECT_FALSE(panel.isVisible());
  extra.togglePanel();
  EXPECT_TRUE(panel.isVisible());
  extra.togglePanel();
  EXPECT_FALSE(panel.isVisible());
}

}  // namespace
}  // namespace quillvane::app
