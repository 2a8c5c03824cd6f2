// Pictures of the home screen in its main states and in the four languages,
// saved when QV_SCREENSHOT_DIR names a folder (the build sets one).
#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/DarkScheme.hpp"
#include "ui/HomeView.hpp"
#include "ui/Theme.hpp"
#include "ui/VpnHeroCard.hpp"

namespace quillvane::app {
namespace {

// Accepts every URL and opens nothing, so the home view has a browser opener whose links have no
// effect outside the test.
class NoBrowser final : public platform::BrowserOpener {
 public:
  bool open(const QUrl& /*url*/) override { return true; }
};

// Node ids 1 to 4 match the ping results that shoot sets, so row 1 shows 48, row 2 shows 156, row
// 3 shows -1 and row 4 is still pinging; the third node is in MAINTENANCE so one row differs in
// status as well.
QList<NodeInfo> sampleNodes() {
  QList<NodeInfo> nodes = {
      test::makeNode(1, QStringLiteral("Tokyo 01"), QString::fromUtf8("🇯🇵"), QStringLiteral("ONLINE"), 23),
      test::makeNode(2, QStringLiteral("Singapore 02"), QString::fromUtf8("🇸🇬"), QStringLiteral("ONLINE"), 61),
      test::makeNode(3, QStringLiteral("Frankfurt 03"), QString::fromUtf8("🇩🇪"), QStringLiteral("MAINTENANCE"), 88),
      test::makeNode(4, QStringLiteral("Los Angeles 04"), QString::fromUtf8("🇺🇸"), QStringLiteral("ONLINE"), 40),
  };
  return nodes;
}

// What the node list holds in a scene.
enum class NodesShown { rows, loading, error };

// One row of the state tables below: the flags drive the subscription, connection and node-list
// set-up in shoot, and statusKey is a translation key looked up in the scene's language.
struct Scene {
  const char* name;
  bool active;
  bool connected;
  bool connecting;
  const char* statusKey;
  // The default lets the five-field rows in the tables leave the node list in its ordinary form.
  NodesShown nodes = NodesShown::rows;
};

class HomeScreenshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before the reset, so a run without the variable changes no settings.
    if (test::screenshotDir().isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
    test::resetHomeTestState();
  }
  // shoot switches the shared language manager and the interface font, both of which outlive the
  // test, so each test ends back on English.
  void TearDown() override {
    LanguageManager::shared().setLanguage(AppLanguage::en);
    applyInterfaceFont(AppLanguage::en);
  }

  void shoot(const Scene& scene, AppLanguage language, const QString& name) {
    // The language is set first so the status text and every text the view builds come out in that
    // language.
    LanguageManager::shared().setLanguage(language);
    applyInterfaceFont(language);  // as the app does
    AppViewModel vm(test::fakeSeams());
    AppViewModelTestPeer::setUser(vm, QStringLiteral("bob"), QStringLiteral("bob@example.com"));
    AppViewModelTestPeer::setSubscription(
        vm, scene.active ? QStringLiteral("ACTIVE") : QStringLiteral("EXPIRED"),
        scene.active ? std::optional<QString>(QStringLiteral("Pro Yearly")) : std::nullopt,
        scene.active ? std::optional<QString>(QStringLiteral("2027-03-04T10:20:30Z")) : std::nullopt);
    // Only one node branch runs: loading shows no nodes, error shows the sample list with an error
    // over it, and rows fill the list only for an active subscription, so the inactive scene has
    // no nodes at all.
    if (scene.nodes == NodesShown::loading) {
      AppViewModelTestPeer::setNodesLoading(vm, true);
    } else if (scene.nodes == NodesShown::error) {
      AppViewModelTestPeer::setNodes(vm, sampleNodes());
      AppViewModelTestPeer::setNodesError(vm, QStringLiteral("The request timed out (100% lost)"));
    } else if (scene.active) {
      AppViewModelTestPeer::setNodes(vm, sampleNodes());
      // The selection is the first sample node, Tokyo 01 with id 1.
      vm.setSelectedNode(sampleNodes().front());
      AppViewModelTestPeer::setPingResult(vm, 1, 48);
      AppViewModelTestPeer::setPingResult(vm, 2, 156);
      AppViewModelTestPeer::setPingResult(vm, 3, -1);
      AppViewModelTestPeer::setPinging(vm, 4, true);
    }
    AppViewModelTestPeer::setConnection(vm, scene.connected, scene.connecting,
                                        LanguageManager::shared().t(QString::fromLatin1(scene.statusKey)));
    HomeView home(vm, LanguageManager::shared(), nullptr, std::make_shared<NoBrowser>());
    applyDarkScheme(home);  // as the main window does
    home.resize(440, 1100);
    home.show();
    test::settle();
    // Moving the pulse to 600 ms pins the connected glow to one frame, so repeated runs give the
    // same picture; the second settle lets the view redraw at that frame.
    if (scene.connected) home.heroCard()->pulseAnimation()->setCurrentTime(600);
    test::settle();
    EXPECT_TRUE(test::saveScreenshot(home, test::screenshotDir(), name));
  }
};

// Six English pictures, each named after its scene, for example home-nodes-error.png for the last
// row.
TEST_F(HomeScreenshotsTest, States) {
  const Scene scenes[] = {
      {"idle", true, false, false, "vpn_disconnected"},
      {"connecting", true, false, true, "vpn_connecting"},
      {"connected", true, true, false, "vpn_connected"},
      {"inactive", false, false, false, "vpn_disconnected"},
      {"nodes-loading", true, false, false, "vpn_disconnected", NodesShown::loading},
      {"nodes-error", true, false, false, "vpn_disconnected", NodesShown::error},
  };
  for (const Scene& scene : scenes) shoot(scene, AppLanguage::en, QStringLiteral("home-%1").arg(QLatin1String(scene.name)));
}

TEST_F(HomeScreenshotsTest, Languages) {
  // The connected scene in each of the four languages, for example home-connected-zh-CN.png for
  // simplified Chinese.
  const Scene connected{"connected", true, true, false, "vpn_connected"};
  const std::pair<AppLanguage, const char*> languages[] = {
      {AppLanguage::en, "en"}, {AppLanguage::zhCN, "zh-CN"}, {AppLanguage::zhTW, "zh-TW"}, {AppLanguage::ru, "ru"}};
  for (const auto& [language, raw] : languages) {
    shoot(connected, language, QStringLiteral("home-connected-%1").arg(QLatin1String(raw)));
  }
}

}  // namespace
}  // namespace quillvane::app
