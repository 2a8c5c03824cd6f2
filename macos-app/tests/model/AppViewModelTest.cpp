/*
 * Tests for AppViewModel, built on fake engine and root-command seams plus a test peer that reads
 * and sets state the public interface hides. They check a fresh model's defaults, that status text
 * is fixed in the language current when it is set, that assignments emit objectWillChange before
 * the value changes, what resetState clears and what it leaves, how engine states become the
 * published connection properties, and the refusals that happen before any launch. Tests that
 * connect spin the Qt event loop with qWaitFor until a condition holds or kWait runs out.
 */
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "../support/TestSettings.hpp"
#include "../support/ViewModelTestPeer.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "model/engine/EngineLocator.hpp"

namespace quillvane::app {
namespace {

using Peer = AppViewModelTestPeer;
using test::fakeSeams;

// Milliseconds; used as the upper bound for qWaitFor, so a condition not met in time fails its
// ASSERT.
constexpr int kWait = 6000;  // a few passes of the engine monitor

// The node every connecting test selects, both through readyModel and for the failing-launch
// model.
NodeInfo tokyo() {
  NodeInfo node;
  node.id = 7;
  node.name = QStringLiteral("Tokyo");
  node.host = QStringLiteral("203.0.113.7");
  node.port = 443;
  return node;
}

// Restores English in the shared language store after a test switched it.
class AppViewModelTest : public ::testing::Test {
 protected:
  // Settings are cleared so a binary path or routingMode stored by one test cannot reach the next.
  void SetUp() override {
    LanguageManager::shared().setLanguage(AppLanguage::en);
    test::clearSettings();
  }
  // LanguageManager::shared is process-wide, so a test that switched language would otherwise
  // change the expected English texts of later tests.
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  // A model with a node, a key and an engine program of the test's own,
  // ready to connect.
  std::unique_ptr<AppViewModel> readyModel() {
    // The test executable itself is stored as the engine binary path so the existence check
    // passes; launching is done by the fake engine seam.
    test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
    // Reads m_engine and m_root as they are at call time, so a loop that replaces them first gets
    // a model on fresh fakes.
    auto vm = std::make_unique<AppViewModel>(fakeSeams(m_engine, m_root));
    vm->setSelectedNode(tokyo());
    Peer::setPsk(*vm, QStringLiteral("key"));
    return vm;
  }

  // Shared with the model so the test can steer the fake (holdPrivileges, setOutput, launches)
  // while the model uses it.
  std::shared_ptr<test::FakeEngine> m_engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
};

TEST_F(AppViewModelTest, FreshModelIsSignedOutWithDefaults) {
  AppViewModel vm(fakeSeams());
  EXPECT_EQ(vm.screen(), Screen::login);
  EXPECT_FALSE(vm.authLoading());
  EXPECT_FALSE(vm.authError());
  EXPECT_FALSE(vm.userEmail());
  EXPECT_FALSE(vm.userNickname());
  EXPECT_FALSE(vm.accessToken());
  EXPECT_FALSE(Peer::refreshToken(vm));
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
  EXPECT_FALSE(Peer::cachedNodeVersion(vm));
  // English, because SetUp set English before the model was built.
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Disconnected"));
  EXPECT_FALSE(vm.isConnected());
  EXPECT_FALSE(vm.isVpnLoading());
  EXPECT_EQ(Peer::engine(vm).state(), EngineState::idle);
  EXPECT_FALSE(Peer::engine(vm).engine());
}

TEST_F(AppViewModelTest, StatusTextIsTheCurrentLanguagesAndKeepsItsLanguage) {
  LanguageManager::shared().setLanguage(AppLanguage::zhCN);
  AppViewModel vm(fakeSeams());
  EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8("未连接"));
  LanguageManager::shared().setLanguage(AppLanguage::ru);
  // Switching language does not retranslate the stored status; only resetState, which sets a new
  // status, picks up Russian.
  EXPECT_EQ(vm.vpnStatus(), QString::fromUtf8("未连接")) << "a stored text keeps its language";
  Peer::resetState(vm);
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
  // Each "again" case repeats the previous assignment with an equal value; its changed() returns
  // false because old and new cannot be told apart, so what matters there is that it still
  // notifies exactly once.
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
    // Starts true so that a case with no notification also fails the second expectation.
    bool changedAtNotification = true;
    const auto connection = QObject::connect(&vm, &AppViewModel::objectWillChange, [&] {
      ++notifications;
      changedAtNotification = c.changed();
    });
    c.assign();
    // Disconnected before the next case, whose lambda would otherwise also be called and update
    // this iteration's dead locals.
    QObject::disconnect(connection);
    EXPECT_EQ(notifications, 1) << c.name;
    EXPECT_FALSE(changedAtNotification) << c.name << ": notified after the change";
  }
}

TEST_F(AppViewModelTest, ResetStateNotifiesBeforeEachPublishedAssignmentInOrder) {
  AppViewModel vm(fakeSeams());
  // The status "Connected" differs from the reset text, so the eleventh flag below starts false.
  Peer::fillSession(vm, QStringLiteral("Connected"));
  // At each notification, record which published properties are already reset.
  std::vector<int> resetCounts;
  QObject::connect(&vm, &AppViewModel::objectWillChange, [&] {
    // Flags listed in the order resetState is expected to assign the properties.
    const bool states[] = {!vm.userEmail(),        !vm.userNickname(),       !vm.subscriptionStatus(),
                           !vm.subscriptionPlan(), !vm.subscriptionExpiry(), vm.nodes().isEmpty(),
                           !vm.selectedNode(),     vm.psk().isEmpty(),       vm.pingResults().isEmpty(),
                           vm.pingingNodes().isEmpty(), vm.vpnStatus() == QStringLiteral("Disconnected")};
    // Counts leading reset properties: before the first assignment none is reset (0), before the
    // second only userEmail is (1), and so on up to 10 before the vpnStatus assignment.
    int prefix = 0;
    while (prefix < static_cast<int>(std::size(states)) && states[prefix]) ++prefix;
    resetCounts.push_back(prefix);
  });
  Peer::resetState(vm);
  // Eleven published assignments, each announced while it has not happened.
  EXPECT_EQ(resetCounts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // These three are cleared as well but add no notification, since exactly eleven are recorded.
  EXPECT_FALSE(vm.accessToken());
  EXPECT_FALSE(Peer::refreshToken(vm));
  EXPECT_FALSE(Peer::cachedNodeVersion(vm));
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Disconnected"));
}

TEST_F(AppViewModelTest, ResetStateLeavesScreenProgressErrorsAndConnectionAlone) {
  auto vm = readyModel();
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kWait));
  // Passing the live status keeps it "Connected" while fillSession fills the other fields,
  // including the screen, loading flags and errors checked below.
  Peer::fillSession(*vm, vm->vpnStatus());
  Peer::resetState(*vm);
  EXPECT_EQ(vm->screen(), Screen::home);
  EXPECT_TRUE(vm->authLoading());
  EXPECT_EQ(vm->authError(), QStringLiteral("old error"));
  EXPECT_TRUE(vm->nodesLoading());
  EXPECT_EQ(vm->nodesError(), QStringLiteral("nodes failed"));
  EXPECT_TRUE(vm->isConnected());
  EXPECT_FALSE(vm->isVpnLoading());
  EXPECT_EQ(Peer::engine(*vm).state(), EngineState::connected);
  ASSERT_TRUE(Peer::engine(*vm).engine());
  // The same pid shows the engine was neither stopped nor relaunched by the reset.
  EXPECT_EQ(Peer::engine(*vm).engine()->pid, test::FakeEngine::kFirstPid);
  EXPECT_TRUE(vm->pingResults().isEmpty()) << "no old latency after the next sign-in";
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connected")) << "the status goes on describing the live tunnel";
}

// The session can end while an engine runs, starts or is being stopped; the
// status then stays with the engine, and says "Disconnected" only when none is.
TEST_F(AppViewModelTest, ResetStateSetsTheDisconnectedStatusOnlyWithoutAnEngine) {
  struct Case {
    const char* name;
    std::function<void(AppViewModel&)> reach;  // brings the engine into the state
    const char* status;
  };
  const Case cases[] = {
      {"idle", [](AppViewModel&) {}, "Disconnected"},
      {"preparing",
       [this](AppViewModel& vm) {
         // Holding privileges keeps the controller in the preparing state.
         m_engine->holdPrivileges();
         vm.vpnConnect();
       },
       "Connecting…"},
      {"starting",
       [this](AppViewModel& vm) {
         // With no output the engine never reports that it is up, so the controller stays in
         // starting.
         m_engine->setOutput({});  // never up
         vm.vpnConnect();
         ASSERT_TRUE(QTest::qWaitFor([&] { return Peer::engine(vm).state() == EngineState::starting; }, kWait));
       },
       "Connecting…"},
      {"connected",
       [](AppViewModel& vm) {
         vm.vpnConnect();
         ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isConnected(); }, kWait));
       },
       "Connected"},
      {"stopping",
       [this](AppViewModel& vm) {
         // Holding root commands keeps the stop from completing, so the controller stays in
         // stopping.
         m_root->hold();
         vm.vpnDisconnect();
       },
       "Disconnecting…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes for each case, since the previous case may have left its fakes held.
    m_engine = std::make_shared<test::FakeEngine>();
    m_root = std::make_shared<test::FakeRootCommands>();
    auto vm = readyModel();
    c.reach(*vm);
    Peer::fillSession(*vm, vm->vpnStatus());
    Peer::resetState(*vm);
    EXPECT_EQ(vm->vpnStatus(), QString::fromUtf8(c.status));
    EXPECT_FALSE(vm->accessToken());
    // Released so held work can finish before this iteration's model is destroyed.
    m_engine->releasePrivileges();
    m_root->release();
  }
}

// The controller's states as the connection's flags, its statuses in the
// current language with the reason filled in.
TEST_F(AppViewModelTest, EngineStatesArePublishedAsTheConnectionProperties) {
  auto vm = readyModel();
  // Held so the preparing state can be observed right after vpnConnect returns.
  m_engine->holdPrivileges();
  vm->vpnConnect();
  EXPECT_TRUE(vm->isVpnLoading());
  EXPECT_FALSE(vm->isConnected());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connecting…"));
  m_engine->releasePrivileges();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kWait));
  EXPECT_FALSE(vm->isVpnLoading());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connected"));

  // Switched before disconnecting so the disconnect statuses are produced in Russian.
  LanguageManager::shared().setLanguage(AppLanguage::ru);
  vm->vpnDisconnect();
  // While stopping, the connection counts as neither connected nor loading.
  EXPECT_FALSE(vm->isConnected());
  EXPECT_FALSE(vm->isVpnLoading());
  EXPECT_EQ(vm->vpnStatus(), QString::fromUtf8("Отключение…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QString::fromUtf8("Отключён"); }, kWait));

  LanguageManager::shared().setLanguage(AppLanguage::en);
  test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
  auto failing = std::make_shared<test::FakeEngine>();
  AppViewModelSeams seams = fakeSeams(failing, m_root);
  // The launch seam returns no pid and an error; the status is "Launch failed: " followed by that
  // error.
  seams.engine.launch = [](const platform::EngineLaunch&) { return platform::LaunchOutcome{.pid = std::nullopt, .error = QStringLiteral("No such file")}; };
  AppViewModel other(std::move(seams));
  other.setSelectedNode(tokyo());
  Peer::setPsk(other, QStringLiteral("key"));
  other.vpnConnect();
  // Waiting on the loading flag rather than the status, since loading ends once the launch has
  // failed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isVpnLoading(); }, kWait));
  EXPECT_EQ(other.vpnStatus(), QStringLiteral("Launch failed: No such file"));
}

// What the view model itself refuses: only the status changes, and no
// engine is started.
TEST_F(AppViewModelTest, RefusalsChangeOnlyTheStatus) {
  // The refusals are reached in order: no node, then no PSK, then a binary path that does not
  // exist.
  test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
  AppViewModel vm(fakeSeams(m_engine, m_root));
  vm.vpnConnect();
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("Please select a node first"));
  vm.setSelectedNode(tokyo());
  vm.vpnConnect();
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("PSK not ready, please refresh nodes"));
  Peer::setPsk(vm, QStringLiteral("key"));
  test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QStringLiteral("/nonexistent/quillvane-macos"));
  vm.vpnConnect();
  EXPECT_EQ(vm.vpnStatus(), QStringLiteral("quillvane-macos binary not found"));
  EXPECT_FALSE(vm.isVpnLoading());
  EXPECT_EQ(Peer::engine(vm).state(), EngineState::idle);
  // Gives any asynchronous launch time to happen before the launch count is checked.
  QTest::qWait(200);
  EXPECT_EQ(m_engine->launches(), 0);
}

// The setting is read again on each call, so no new model is needed; only "smart" in exactly that
// case gives smart, and "Smart" gives safe.
TEST_F(AppViewModelTest, RoutingModeFollowsTheSetting) {
  AppViewModel vm(fakeSeams());
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("smart"));
  EXPECT_EQ(vm.routingMode(), AppViewModel::RoutingMode::smart);
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("Smart"));
  EXPECT_EQ(vm.routingMode(), AppViewModel::RoutingMode::safe);
}

}  // namespace
}  // namespace quillvane::app
