// The connect card: its four looks from the two connection flags, the
// routing-mode switch and its setting, the button's action, and the pulse.
#include <QLabel>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/Buttons.hpp"
#include "ui/SegmentedControl.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"
#include "ui/VpnHeroCard.hpp"

namespace quillvane::app {
namespace {

class VpnHeroCardTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  // Each test builds its own view model on fake seams, so connection changes go through the test
  // peer rather than a real tunnel.
  AppViewModel vm{test::fakeSeams()};
};

TEST_F(VpnHeroCardTest, FourStatesFromTheTwoFlags) {
  struct Case {
    bool connected;
    bool loading;
    bool pulseCircles;
    QColor core;
    bool filledLock;
    QColor statusColour;
    bool switchEnabled;
    qreal switchOpacity;
    bool spinner;
    const char* buttonText;
    QColor buttonFill;
    bool buttonEnabled;
  };
  // Both loading and being connected lock the mode switch and dim it to half opacity. Only loading
  // disables the button and shows its spinner. Being connected switches the core to the connected
  // colour at 15 percent, the lock to its filled form and the button to a red Disconnect.
  const Case cases[] = {
      {false, false, false, withOpacity(clrPrimary(), 0.10), false, clrTextPrimary(), true, 1.0, false, "Connect",
       clrPrimary(), true},
      {false, true, false, withOpacity(clrPrimary(), 0.10), false, clrTextPrimary(), false, 0.5, true, "Connect",
       clrPrimary(), false},
      {true, false, true, withOpacity(clrConnected(), 0.15), true, clrConnected(), false, 0.5, false, "Disconnect",
       clrError(), true},
      {true, true, true, withOpacity(clrConnected(), 0.15), true, clrConnected(), false, 0.5, true, "Disconnect",
       clrError(), false},
  };
  VpnHeroCard card(vm, LanguageManager::shared());
  card.show();
  for (const Case& c : cases) {
    // A fixed status string shows that the status line repeats the view model's text unchanged in
    // every state.
    AppViewModelTestPeer::setConnection(vm, c.connected, c.loading, QStringLiteral("status text"));
    test::settle();
    SCOPED_TRACE(testing::Message() << "connected " << c.connected << ", loading " << c.loading);
    EXPECT_EQ(card.showsPulseCircles(), c.pulseCircles);
    EXPECT_EQ(card.coreColour(), c.core);
    EXPECT_EQ(card.showsFilledLock(), c.filledLock);
    EXPECT_EQ(card.statusLine()->text(), QStringLiteral("status text"));
    EXPECT_EQ(textColour(*card.statusLine()), c.statusColour);
    EXPECT_EQ(card.modeSwitch()->isEnabled(), c.switchEnabled);
    EXPECT_DOUBLE_EQ(card.modeSwitchOpacity(), c.switchOpacity);
    EXPECT_EQ(card.connectButton()->isLoading(), c.spinner);
    EXPECT_EQ(card.connectButton()->spinner()->isVisible(), c.spinner);
    EXPECT_EQ(card.connectButton()->text().toUtf8(), QByteArray(c.buttonText));
    EXPECT_EQ(card.connectButton()->fill(), c.buttonFill);
    EXPECT_EQ(card.connectButton()->isEnabled(), c.buttonEnabled);
  }
}

TEST_F(VpnHeroCardTest, NodeLineOnlyWithASelectedNode) {
  VpnHeroCard card(vm, LanguageManager::shared());
  card.show();
  EXPECT_FALSE(card.nodeLine()->isVisible());
  vm.setSelectedNode(test::makeNode(4, QStringLiteral("Tokyo 2")));
  test::settle();
  EXPECT_TRUE(card.nodeLine()->isVisible());
  // The line joins the node's flag and name as makeNode built them.
  EXPECT_EQ(card.nodeLine()->text(), QString::fromUtf8("🇯🇵 Tokyo 2"));
  AppViewModelTestPeer::setConnection(vm, true, false, QStringLiteral("Connected"));
  test::settle();
  EXPECT_TRUE(card.nodeLine()->isVisible()) << "shown whatever the connection state";
}

TEST_F(VpnHeroCardTest, StoredModeSelectsTheSegment) {
  // Only the exact lower-case "smart" selects the second segment. A missing, upper-case or unknown
  // value falls back to segment 0.
  const std::pair<const char*, int> cases[] = {{"smart", 1}, {"safe", 0}, {nullptr, 0}, {"SMART", 0}, {"fast", 0}};
  for (const auto& [stored, segment] : cases) {
    test::clearSettings();
    if (stored) test::storeSetting(QStringLiteral("routingMode"), QString::fromLatin1(stored));
    // A new card is built for each case after the settings are cleared, because the stored mode is
    // read when the card is constructed.
    VpnHeroCard card(vm, LanguageManager::shared());
    EXPECT_EQ(card.modeSwitch()->selectedIndex(), segment) << (stored ? stored : "(missing)");
  }
}

TEST_F(VpnHeroCardTest, ChoosingASegmentStoresTheModeAtOnce) {
  VpnHeroCard card(vm, LanguageManager::shared());
  // The card gets a real size, so segmentRect returns areas that a click can hit.
  card.resize(400, 420);
  card.show();
  SegmentedControl* modes = card.modeSwitch();
  QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center());
  // The setting is written during the click itself, with no settle step, so it is stored at once.
  EXPECT_EQ(test::storedSetting(QStringLiteral("routingMode")).toString(), QStringLiteral("smart"));
  EXPECT_EQ(vm.routingMode(), RoutingMode::smart);
  QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(0).center());
  EXPECT_EQ(test::storedSetting(QStringLiteral("routingMode")).toString(), QStringLiteral("safe"));

  // Locked while connected: a click changes nothing.
  AppViewModelTestPeer::setConnection(vm, true, false, QStringLiteral("Connected"));
  test::settle();
  QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center());
  EXPECT_EQ(test::storedSetting(QStringLiteral("routingMode")).toString(), QStringLiteral("safe"));
}

TEST_F(VpnHeroCardTest, LanguageSwitchChangesLabelsButNotTheStatus) {
  AppViewModelTestPeer::setConnection(vm, false, false, QStringLiteral("Disconnected"));
  VpnHeroCard card(vm, LanguageManager::shared());
  // The language changes after the card is built, so these checks show the labels being
  // re-translated while the card is live.
  LanguageManager::shared().setLanguage(AppLanguage::ru);
  test::settle();
  EXPECT_EQ(card.modeSwitch()->title(0), QString::fromUtf8("Безопасный"));
  EXPECT_EQ(card.modeSwitch()->title(1), QString::fromUtf8("Умный"));
  EXPECT_EQ(card.connectButton()->text(), QString::fromUtf8("Подключить"));
  EXPECT_EQ(card.statusLine()->text(), QStringLiteral("Disconnected"));
}

TEST_F(VpnHeroCardTest, ConnectWithoutANodeShowsTheRefusal) {
  VpnHeroCard card(vm, LanguageManager::shared());
  card.resize(400, 420);
  card.show();
  QTest::mouseClick(card.connectButton(), Qt::LeftButton);
  // The refusal may arrive through queued work, so the test waits for the status to change instead
  // of reading it at once.
  EXPECT_TRUE(test::waitUntil([&] { return vm.vpnStatus() == QStringLiteral("Please select a node first"); }));
  test::settle();
  EXPECT_EQ(card.statusLine()->text(), QStringLiteral("Please select a node first"));
  EXPECT_EQ(textColour(*card.statusLine()), clrTextPrimary()) << "no error colour for refusals";
  EXPECT_EQ(card.connectButton()->text(), QStringLiteral("Connect"));
  EXPECT_TRUE(card.connectButton()->isEnabled());
}

TEST_F(VpnHeroCardTest, PulseResetRules) {
  VpnHeroCard card(vm, LanguageManager::shared());
  card.show();
  // The pulse starts as soon as the card is shown, even while disconnected.
  ASSERT_TRUE(card.isPulsing()) << "the swing starts whenever the card comes on screen";
  AppViewModelTestPeer::setConnection(vm, true, false, QStringLiteral("Connected"));
  test::settle();
  QVariantAnimation* pulse = card.pulseAnimation();
  EXPECT_EQ(pulse->duration(), 2400);
  pulse->setCurrentTime(1200);
  // The scale rises from 1.0 to 1.12 over the first half of the 2400 ms cycle and falls back over
  // the second half, so 1200 ms is the peak and 3600 ms is the peak again.
  EXPECT_NEAR(card.pulseScale(), 1.12, 1e-9) << "out to 1.12 after 1.2 s";
  pulse->setCurrentTime(600);
  EXPECT_GT(card.pulseScale(), 1.0);
  EXPECT_LT(card.pulseScale(), 1.12);
  pulse->setCurrentTime(2400 + 1200);
  EXPECT_NEAR(card.pulseScale(), 1.12, 1e-9) << "and it repeats";
  pulse->setCurrentTime(2 * 2400);
  EXPECT_NEAR(card.pulseScale(), 1.0, 1e-9) << "back to the start after 2.4 s";
  // Left mid-swing, so the reset below must also undo a scale between 1.0 and 1.12.
  pulse->setCurrentTime(1000);

  // Disconnecting: back to 1.0 at once and the swing ends.
  AppViewModelTestPeer::setConnection(vm, false, false, QStringLiteral("Disconnected"));
  test::settle();
  EXPECT_DOUBLE_EQ(card.pulseScale(), 1.0);
  EXPECT_FALSE(card.isPulsing());

  // Reconnecting does not restart it: still circles at 100 and 130.
  AppViewModelTestPeer::setConnection(vm, true, false, QStringLiteral("Connected"));
  test::settle();
  // Being connected again is not enough: only showing the card restarts the swing.
  EXPECT_FALSE(card.isPulsing());
  EXPECT_DOUBLE_EQ(card.pulseScale(), 1.0);
  EXPECT_TRUE(card.showsPulseCircles());

  // Coming on screen anew starts the swing again.
  card.hide();
  card.show();
  EXPECT_TRUE(card.isPulsing());
}

TEST_F(VpnHeroCardTest, StatusGraphicKeepsItsHeightWhilePulsing) {
  VpnHeroCard card(vm, LanguageManager::shared());
  card.resize(408, 420);
  card.show();
  AppViewModelTestPeer::setConnection(vm, true, false, QStringLiteral("Connected"));
  test::settle();
  // The status line's top is measured before the peak and must not move once the circles grow.
  const int statusTop = card.statusLine()->mapTo(&card, QPoint(0, 0)).y();
  card.pulseAnimation()->setCurrentTime(1200);
  test::settle();
  EXPECT_EQ(card.statusLine()->mapTo(&card, QPoint(0, 0)).y(), statusTop);
  // The largest outer circle (145.6) fits the drawing area unclipped.
  EXPECT_GE(card.statusGraphic()->height(), 146);
}

}  // namespace
}  // namespace quillvane::app
