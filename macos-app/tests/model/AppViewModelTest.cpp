#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "../support/TestSettings.hpp"
#include "model/AppViewModel.hpp"
#include "ui/LanguageManager.hpp"

namespace quillvane::app {

// Reaches the view model's private state and operations for tests.
struct AppViewModelTestPeer {
  static void resetState(AppViewModel& vm) { vm.resetState(); }
  static const std::optional<QString>& refreshToken(const AppViewModel& vm) { return vm.m_refreshToken; }
  static const std::optional<QString>& cachedNodeVersion(const AppViewModel& vm) { return vm.m_cachedNodeVersion; }
  static const std::optional<qint32>& tunnelPid(const AppViewModel& vm) { return vm.m_tunnelPid; }
  static const std::optional<QString>& connectedServerIp(const AppViewModel& vm) { return vm.m_connectedServerIp; }
  static AppViewModel::RoutingMode connectedRoutingMode(const AppViewModel& vm) { return vm.m_connectedRoutingMode; }
  static bool monitorRunning(const AppViewModel& vm) { return !vm.m_monitorTask.isNull(); }

  // A signed-in, connected model with every property away from its default.
  static void fill(AppViewModel& vm, QObject* monitor) {
    vm.m_screen = Screen::home;
    vm.m_authLoading = true;
    vm.m_authError = QStringLiteral("old error");
    vm.m_userEmail = QStringLiteral("a@example.com");
    vm.m_userNickname = QStringLiteral("ann");
    vm.m_accessToken = QStringLiteral("access");
    vm.m_refreshToken = QStringLiteral("refresh");
    vm.m_subscriptionStatus = QStringLiteral("ACTIVE");
    vm.m_subscriptionPlan = QStringLiteral("Pro");
    vm.m_subscriptionExpiry = QStringLiteral("2027-01-01T00:00:00Z");
    NodeInfo node;
    node.id = 7;
    node.host = QStringLiteral("203.0.113.7");
    vm.m_nodes = {node};
    vm.m_selectedNode = node;
    vm.m_nodesLoading = true;
    vm.m_nodesError = QStringLiteral("nodes failed");
    vm.m_psk = QStringLiteral("key");
    vm.m_pingResults = {{7, 42}};
    vm.m_pingingNodes = {{7, true}};
    vm.m_cachedNodeVersion = QStringLiteral("v3");
    vm.m_vpnStatus = QStringLiteral("Connected");
    vm.m_isConnected = true;
    vm.m_isVpnLoading = true;
    vm.m_tunnelPid = 4242;
    vm.m_monitorTask = monitor;
    vm.m_connectedServerIp = QStringLiteral("203.0.113.7");
    vm.m_connectedRoutingMode = AppViewModel::RoutingMode::smart;
  }

  static void setEngine(AppViewModel& vm, bool connected, bool loading, std::optional<qint32> pid, QString status) {
    vm.m_isConnected = connected;
    vm.m_isVpnLoading = loading;
    vm.m_tunnelPid = pid;
    vm.m_vpnStatus = std::move(status);
  }

  // No engine running, starting or stopping.
  static void leaveEngineIdle(AppViewModel& vm) {
    vm.m_isConnected = false;
    vm.m_isVpnLoading = false;
    vm.m_tunnelPid.reset();
    vm.m_monitorTask = nullptr;
  }
};

namespace {

AppViewModelSeams fakeSeams() {
  return AppViewModelSeams{.scriptRunner = std::make_shared<test::FakeScriptRunner>(),
                           .rootCommands = std::make_shared<test::FakeRootCommands>()};
}

// Restores English in the shared language store after a test switched it.
class AppViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { LanguageManager::shared().setLanguage(AppLanguage::en); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }
};

TEST_F(AppViewModelTest, FreshModelIsSignedOutWithDefaults) {
  AppViewModel vm(fakeSeams());
  EXPECT_EQ(vm.screen(), Screen::login);
  EXPECT_FALSE(vm.authLoading());
  EXPECT_FALSE(vm.authError());
  EXPECT_FALSE(vm.userEmail());
  EXPECT_FALSE(vm.userNickname());
  EXPECT_FALSE(vm.accessToken());
  EXPECT_FALSE(AppViewModelTestPeer::refreshToken(vm));
  EXPECT_FALSE(vm.subscriptionStatus());
  EXPECT_FALSE(vm.subscriptionPlan());
  EXPECT_FALSE(vm.subscriptionExpiry());
  EXPECT_TRUE(vm.nodes().isEmpty());
  EXPECT_FALSE(vm.selectedNode());
  EXPECT_FALSE(vm.nodesLoading());
  EXPECT_FALSE(vm.nodesError());
  EXPECT_TRUE(vm.psk().isEmpty());
  EXPECT_TRUE(vm.pingResults().isEmpty());
  EXPECT_TRUE(vm.pingingNodes().isEmpty());
  EXPECT_FALSE(AppViewModelTestPeer::cachedNodeVersion(vm));
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Disconnected"));
  EXPECT_FALSE(vm.isConnected());
  EXPECT_FALSE(vm.isVpnLoading());
  EXPECT_FALSE(AppViewModelTestPeer::tunnelPid(vm));
  EXPECT_FALSE(AppViewModelTestPeer::monitorRunning(vm));
  EXPECT_FALSE(AppViewModelTestPeer::connectedServerIp(vm));
  EXPECT_EQ(AppViewModelTestPeer::connectedRoutingMode(vm), AppViewModel::RoutingMode::safe);
}

TEST_F(AppViewModelTest, StatusTextIsTheCurrentLanguagesAndKeepsItsLanguage) {
  LanguageManager::shared().setLanguage(AppLanguage::zhCN);
  AppViewModel vm(fakeSeams());
  EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8("未连接"));
  LanguageManager::shared().setLanguage(AppLanguage::ru);
  EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8("未连接")) << "a stored text keeps its language";
  AppViewModelTestPeer::resetState(vm);
  EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8("Отключён")) << "the next status change uses the new language";
}

// Each public assignment notifies once, before the value changes, also when
// the value is the same.
TEST_F(AppViewModelTest, AssignmentsNotifyBeforeTheValueChangesEvenWhenEqual) {
  AppViewModel vm(fakeSeams());
  NodeInfo node;
  node.id = 9;
  struct Case {
    const char* name;
    std::function<void()> assign;
    std::function<bool()> changed;  // is the new value in place?
  };
  const std::vector<Case> cases = {
      {"screen", [&] { vm.setScreen(Screen::register_); }, [&] { return vm.screen() == Screen::register_; }},
      {"screen again", [&] { vm.setScreen(Screen::register_); }, [] { return false; }},
      {"authError", [&] { vm.setAuthError(QStringLiteral("bad")); }, [&] { return vm.authError() == QStringLiteral("bad"); }},
      {"authError again", [&] { vm.setAuthError(QStringLiteral("bad")); }, [] { return false; }},
      {"selectedNode", [&] { vm.setSelectedNode(node); }, [&] { return vm.selectedNode().has_value(); }},
      {"selectedNode none", [&] { vm.setSelectedNode(std::nullopt); }, [&] { return !vm.selectedNode().has_value(); }},
  };
  for (const Case& c : cases) {
    int notifications = 0;
    bool changedAtNotification = true;
    const auto connection = QObject::connect(&vm, &AppViewModel::objectWillChange, [&] {
      ++notifications;
      changedAtNotification = c.changed();
    });
    c.assign();
    QObject::disconnect(connection);
    EXPECT_EQ(notifications, 1) << c.name;
    EXPECT_FALSE(changedAtNotification) << c.name << ": notified after the change";
  }
}

TEST_F(AppViewModelTest, ResetStateNotifiesBeforeEachPublishedAssignmentInOrder) {
  AppViewModel vm(fakeSeams());
  QObject monitor;
  AppViewModelTestPeer::fill(vm, &monitor);
  AppViewModelTestPeer::leaveEngineIdle(vm);
  // At each notification, record which published properties are already reset.
  std::vector<int> resetCounts;
  QObject::connect(&vm, &AppViewModel::objectWillChange, [&] {
    const bool states[] = {!vm.userEmail(),        !vm.userNickname(),       !vm.subscriptionStatus(),
                           !vm.subscriptionPlan(), !vm.subscriptionExpiry(), vm.nodes().isEmpty(),
                           !vm.selectedNode(),     vm.psk().isEmpty(),       vm.pingResults().isEmpty(),
                           vm.pingingNodes().isEmpty(), vm.vpnStatus() == QStringLiteral("Disconnected")};
    int prefix = 0;
    while (prefix < static_cast<int>(std::size(states)) && states[prefix]) ++prefix;
    resetCounts.push_back(prefix);
  });
  AppViewModelTestPeer::resetState(vm);
  // Eleven published assignments, each announced while it has not happened.
  EXPECT_EQ(resetCounts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(vm.accessToken());
  EXPECT_FALSE(AppViewModelTestPeer::refreshToken(vm));
  EXPECT_FALSE(AppViewModelTestPeer::cachedNodeVersion(vm));
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Disconnected"));
}

TEST_F(AppViewModelTest, ResetStateLeavesScreenProgressErrorsAndConnectionAlone) {
  AppViewModel vm(fakeSeams());
  QObject monitor;
  AppViewModelTestPeer::fill(vm, &monitor);
  AppViewModelTestPeer::resetState(vm);
  EXPECT_EQ(vm.screen(), Screen::home);
  EXPECT_TRUE(vm.authLoading());
  EXPECT_EQ(vm.authError(), QStringLiteral("old error"));
  EXPECT_TRUE(vm.nodesLoading());
  EXPECT_EQ(vm.nodesError(), QStringLiteral("nodes failed"));
  EXPECT_TRUE(vm.isConnected());
  EXPECT_TRUE(vm.isVpnLoading());
  EXPECT_EQ(AppViewModelTestPeer::tunnelPid(vm), 4242);
  EXPECT_TRUE(AppViewModelTestPeer::monitorRunning(vm));
  EXPECT_EQ(AppViewModelTestPeer::connectedServerIp(vm), QStringLiteral("203.0.113.7"));
  EXPECT_EQ(AppViewModelTestPeer::connectedRoutingMode(vm), AppViewModel::RoutingMode::smart);
  EXPECT_TRUE(vm.pingResults().isEmpty()) << "no old latency after the next sign-in";
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Connected")) << "the status goes on describing the live tunnel";
}

// The session can end while an engine runs, starts or is being stopped; the
// status then stays with the engine, and says "Disconnected" only when none is.
TEST_F(AppViewModelTest, ResetStateSetsTheDisconnectedStatusOnlyWithoutAnEngine) {
  struct Case {
    const char* name;
    bool connected;
    bool loading;
    std::optional<qint32> pid;
    const char* status;
  };
  const Case cases[] = {
      {"idle", false, false, std::nullopt, "Disconnected"},
      {"preparing", false, true, std::nullopt, "Connecting…"},
      {"starting", false, true, 4242, "Connecting…"},
      {"connected", true, false, 4242, "Connected"},
  };
  for (const Case& c : cases) {
    AppViewModel vm(fakeSeams());
    QObject monitor;
    AppViewModelTestPeer::fill(vm, &monitor);
    AppViewModelTestPeer::leaveEngineIdle(vm);
    AppViewModelTestPeer::setEngine(vm, c.connected, c.loading, c.pid, QString::fromUtf8(c.status));
    AppViewModelTestPeer::resetState(vm);
    EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8(c.status)) << c.name;
    EXPECT_FALSE(vm.accessToken()) << c.name;
  }
}

TEST_F(AppViewModelTest, RoutingModeFollowsTheSetting) {
  AppViewModel vm(fakeSeams());
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("smart"));
  EXPECT_EQ(vm.routingMode(), AppViewModel::RoutingMode::smart);
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("Smart"));
  EXPECT_EQ(vm.routingMode(), AppViewModel::RoutingMode::safe);
}

}  // namespace
}  // namespace quillvane::app
