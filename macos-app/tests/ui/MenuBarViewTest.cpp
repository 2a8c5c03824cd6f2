// The menu-bar panel's contents for each state of the view model, its
// button, and its fixed texts.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "UiTestSupport.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/Buttons.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {
namespace {

using test::child;
using test::settle;
using test::shownIn;

// Drives the menu-bar panel through combinations of view-model state and checks what it shows and
// what its main button asks for. SetUp clears stored settings, then builds a fresh
// LanguageManager, view model and MenuBarView for each test. Tests change state through the view
// model or its test peer and call settle() so queued updates reach the widgets before checking
// them. The press tests change state without settling, to show that the button decides at click
// time. tokyo() supplies the only node used, id 7; its flag and name together form the expected
// node line.
NodeInfo tokyo() {
  NodeInfo node;
  node.id = 7;
  node.name = QStringLiteral("Tokyo 1");
  node.flagEmoji = QStringLiteral("\U0001F1EF\U0001F1F5");
  node.host = QStringLiteral("203.0.113.7");
  node.port = 443;
  node.status = QStringLiteral("ONLINE");
  return node;
}

class MenuBarViewTest : public ::testing::Test {
 protected:
  // Settings are cleared before the view model is made, so stored values from an earlier test
  // cannot reach it.
  void SetUp() override {
    test::clearSettings();
    lm = LanguageManagerTestPeer::make();
    vm = test::makeViewModel();
    view = std::make_unique<MenuBarView>(*vm, *lm);
  }

  std::unique_ptr<LanguageManager> lm;
  std::unique_ptr<AppViewModel> vm;
  // Declared last so it is destroyed first, before the view model and language manager it was
  // given by reference.
  std::unique_ptr<MenuBarView> view;
};

TEST_F(MenuBarViewTest, ContentsFollowTheState) {
  // The first six fields are applied to the view model and the last four are what the panel should
  // show. buttonText is checked only when button is true.
  struct Case {
    const char* what;
    Screen screen;
    bool node;
    bool connected;
    bool loading;
    const char* status;
    // expected
    bool nodeLine;
    bool button;
    const char* buttonText;
    bool spinner;
  };
  // The rows share one view, so each row also checks that the panel recovers from the one before.
  // The button is shown on the home screen, and elsewhere only while connected. That is why
  // 'signed out while connecting', with connected false, has no button.
  const Case cases[] = {
      {"signed out", Screen::login, false, false, false, "Disconnected", false, false, "", false},
      {"registering", Screen::register_, true, false, false, "Disconnected", false, false, "", false},
      {"idle", Screen::home, true, false, false, "Disconnected", false, true, "Connect", false},
      {"connecting", Screen::home, true, false, true, "Connecting\u2026", false, true, "Connect", true},
      {"connected", Screen::home, true, true, false, "Connected", true, true, "Disconnect", false},
      {"connected, selection cleared", Screen::home, false, true, false, "Connected", false, true, "Disconnect",
       false},
      {"disconnecting", Screen::home, true, false, false, "Disconnecting\u2026", false, true, "Connect", false},
      // A tunnel left up after the session ended: the panel can still stop it.
      {"signed out, still connected", Screen::login, false, true, false, "Connected", false, true, "Disconnect",
       false},
      {"registering, still connected", Screen::register_, true, true, false, "Connected", true, true, "Disconnect",
       false},
      {"signed out while connecting", Screen::login, false, false, true, "Connecting\u2026", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vm->setScreen(c.screen);
    // A row without a node clears the selection, so the node never carries over from the previous
    // row.
    vm->setSelectedNode(c.node ? std::optional<NodeInfo>(tokyo()) : std::nullopt);
    AppViewModelTestPeer::setConnected(*vm, c.connected);
    AppViewModelTestPeer::setVpnLoading(*vm, c.loading);
    AppViewModelTestPeer::setVpnStatus(*vm, QString::fromUtf8(c.status));
    // Lets the view's queued updates run, so the checks below see the redrawn panel.
    settle();

    // The width stays 240 in every state; a long status wraps instead (see
    // LongStatusWrapsInsideTheFixedWidth).
    EXPECT_EQ(view->width(), 240);
    // The dot follows the connected flag alone, not the status text: 'disconnecting' is not
    // connected, so it uses the dim colour.
    EXPECT_EQ(child<StatusDot>(*view, "statusDot")->colour(), c.connected ? clrConnected() : clrTextDim());
    EXPECT_EQ(child<QLabel>(*view, "statusLabel")->text(), QString::fromUtf8(c.status));
    auto* nodeLine = child<QLabel>(*view, "nodeLabel");
    // The node line needs both a connection and a selected node: 'connecting' has a node but no
    // line, and 'connected, selection cleared' has a connection but no line.
    EXPECT_EQ(shownIn(nodeLine, *view), c.nodeLine);
    if (c.nodeLine) {
      EXPECT_EQ(nodeLine->text(), QStringLiteral("\U0001F1EF\U0001F1F5 Tokyo 1"));
    }
    EXPECT_TRUE(shownIn(child<QWidget>(*view, "divider"), *view));
    auto* button = child<FilledButton>(*view, "connectButton");
    EXPECT_EQ(shownIn(button, *view), c.button);
    if (c.button) {
      EXPECT_EQ(button->text(), QString::fromUtf8(c.buttonText));
      // The fill turns to the error colour in exactly the connected rows, the same rows that label
      // it Disconnect.
      EXPECT_EQ(button->fill(), c.connected ? clrError() : clrPrimary());
      EXPECT_EQ(button->isLoading(), c.spinner);
      EXPECT_EQ(shownIn(button->spinner(), *view), c.spinner);
      // The button is enabled exactly when it shows no spinner, so a loading button ignores
      // presses.
      EXPECT_EQ(button->isEnabled(), !c.spinner);
    }
    // Open and Quit are shown in every row of the table.
    EXPECT_TRUE(shownIn(child<TextButton>(*view, "openButton"), *view));
    EXPECT_TRUE(shownIn(child<SymbolButton>(*view, "quitButton"), *view));
  }
}

TEST_F(MenuBarViewTest, ButtonAsksForWhatTheStateAtThePressCalls) {
  vm->setScreen(Screen::home);
  vm->setSelectedNode(tokyo());
  settle();
  auto* button = child<FilledButton>(*view, "connectButton");
  // Without a key the connect is refused at once, which shows it was asked for.
  const QString connectRefused = QStringLiteral("PSK not ready, please refresh nodes");
  QTest::mouseClick(button, Qt::LeftButton);
  // The refusal text is already set when the click returns.
  EXPECT_EQ(vm->vpnStatus(), connectRefused);

  AppViewModelTestPeer::setVpnStatus(*vm, QStringLiteral("Connecting…"));
  AppViewModelTestPeer::setVpnLoading(*vm, true);
  settle();
  // With loading set, the button is disabled, so the click is ignored and the status keeps the
  // text set just before it.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connecting…")) << "disabled while connecting";

  AppViewModelTestPeer::setVpnLoading(*vm, false);
  settle();
  // Connected, but the view has not redrawn yet: the press still decides by
  // the state at that moment.
  AppViewModelTestPeer::setConnected(*vm, true);
  QTest::mouseClick(button, Qt::LeftButton);
  // Disconnect was chosen from the live connected flag even though the button was drawn for the
  // unconnected state.
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Disconnecting…"));
}

// Off the home screen the button only ever stops a tunnel: a press that
// finds nothing connected (the view not yet redrawn) connects nothing.
TEST_F(MenuBarViewTest, OffTheHomeScreenTheButtonOnlyDisconnects) {
  vm->setScreen(Screen::login);
  AppViewModelTestPeer::setConnected(*vm, true);
  AppViewModelTestPeer::setVpnStatus(*vm, QStringLiteral("Connected"));
  settle();
  auto* button = child<FilledButton>(*view, "connectButton");
  ASSERT_TRUE(shownIn(button, *view));
  // The connection is cleared after the settle, so the button drawn for 'connected' is still on
  // screen to be clicked.
  AppViewModelTestPeer::setConnected(*vm, false);
  QTest::mouseClick(button, Qt::LeftButton);
  // An unchanged status means neither a connect nor its refusal ran.
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connected")) << "no connect was asked for";
  AppViewModelTestPeer::setConnected(*vm, true);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Disconnecting…"));
}

TEST_F(MenuBarViewTest, FixedTextsAndTheirActions) {
  auto* open = child<TextButton>(*view, "openButton");
  auto* quit = child<SymbolButton>(*view, "quitButton");
  // The spies are made before any click, so both signals are counted from zero.
  QSignalSpy opens(view.get(), &MenuBarView::openMainWindowRequested);
  QSignalSpy quits(view.get(), &MenuBarView::quitRequested);
  // Both texts stay the same in every language checked, so the loop shows that a language switch
  // never replaces them.
  for (AppLanguage language : {AppLanguage::en, AppLanguage::ru, AppLanguage::zhCN}) {
    lm->setLanguage(language);
    settle();
    EXPECT_EQ(open->text(), QStringLiteral("Open Quillvane"));
    EXPECT_EQ(quit->toolTip(), QStringLiteral("Quit Quillvane"));
  }
  EXPECT_EQ(quit->symbol(), Symbol::power);
  QTest::mouseClick(open, Qt::LeftButton);
  QTest::mouseClick(quit, Qt::LeftButton);
  // One click on each control gives exactly one signal each.
  EXPECT_EQ(opens.count(), 1);
  EXPECT_EQ(quits.count(), 1);
}

TEST_F(MenuBarViewTest, LanguageSwitchChangesTheButtonButNotTheStoredStatus) {
  vm->setScreen(Screen::home);
  AppViewModelTestPeer::setConnected(*vm, true);
  AppViewModelTestPeer::setVpnStatus(*vm, QStringLiteral("Connected"));
  settle();
  // The button label comes from the current language, while statusLabel shows the view model's
  // stored status untranslated.
  lm->setLanguage(AppLanguage::ru);
  settle();
  EXPECT_EQ(child<FilledButton>(*view, "connectButton")->text(), QStringLiteral("Отключить"));
  EXPECT_EQ(child<QLabel>(*view, "statusLabel")->text(), QStringLiteral("Connected"));
}

TEST_F(MenuBarViewTest, LongStatusWrapsInsideTheFixedWidth) {
  AppViewModelTestPeer::setVpnStatus(*vm, QStringLiteral("Ошибка подключения, проверьте сервер и PSK"));
  settle();
  // The height with the long status wrapped is the reference; the short status must give a shorter
  // panel at the same width.
  const int wrapped = view->height();
  EXPECT_EQ(view->width(), 240);
  AppViewModelTestPeer::setVpnStatus(*vm, QStringLiteral("OK"));
  settle();
  EXPECT_LT(view->height(), wrapped);
}

}  // namespace
}  // namespace quillvane::app
