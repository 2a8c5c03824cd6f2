// The one peer of the view model for tests: sets published properties
// through the view model's own change rule (so every view hears of a change
// exactly as it would in the app), reads its unpublished state, and reaches
// its engine controller. Also the seams of a view model that touches nothing
// outside the test.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>

#include "FakeEngine.hpp"
#include "FakeRootCommands.hpp"
#include "model/AppViewModel.hpp"
#include "platform/InMemorySecretStore.hpp"

namespace quillvane::app {

struct AppViewModelTestPeer {
  using Text = std::optional<QString>;

  // ---- published properties, as the operations would set them ----
  static void setAuthLoading(AppViewModel& vm, bool on) { vm.publish(vm.m_authLoading, on); }
  static void setConnected(AppViewModel& vm, bool on) { vm.publish(vm.m_isConnected, on); }
  static void setVpnLoading(AppViewModel& vm, bool on) { vm.publish(vm.m_isVpnLoading, on); }
  static void setVpnStatus(AppViewModel& vm, const QString& text) { vm.publish(vm.m_vpnStatus, text); }
  static void setConnection(AppViewModel& vm, bool connected, bool loading, const QString& status) {
    setConnected(vm, connected);
    setVpnLoading(vm, loading);
    setVpnStatus(vm, status);
  }

  static void setUser(AppViewModel& vm, Text nickname, Text email) {
    vm.publish(vm.m_userNickname, std::move(nickname));
    vm.publish(vm.m_userEmail, std::move(email));
  }
  static void setSubscription(AppViewModel& vm, Text status, Text plan = std::nullopt, Text expiry = std::nullopt) {
    vm.publish(vm.m_subscriptionStatus, std::move(status));
    vm.publish(vm.m_subscriptionPlan, std::move(plan));
    vm.publish(vm.m_subscriptionExpiry, std::move(expiry));
  }
  static void setAccessToken(AppViewModel& vm, Text token) { vm.m_accessToken = std::move(token); }
  static void setPsk(AppViewModel& vm, const QString& psk) { vm.publish(vm.m_psk, psk); }

  static void setNodes(AppViewModel& vm, QList<NodeInfo> nodes) { vm.publish(vm.m_nodes, std::move(nodes)); }
  static void setNodesLoading(AppViewModel& vm, bool loading) { vm.publish(vm.m_nodesLoading, loading); }
  static void setNodesError(AppViewModel& vm, Text error) { vm.publish(vm.m_nodesError, std::move(error)); }
  static void setPingResult(AppViewModel& vm, qint64 id, qint64 ms) {
    auto results = vm.m_pingResults;
    results.insert(id, ms);
    vm.publish(vm.m_pingResults, std::move(results));
  }
  static void setPinging(AppViewModel& vm, qint64 id, bool pinging) {
    auto pingingNodes = vm.m_pingingNodes;
    pingingNodes.insert(id, pinging);
    vm.publish(vm.m_pingingNodes, std::move(pingingNodes));
  }

  // A signed-in model with every property of the session away from its
  // default, and `status` as the connection's text.
  static void fillSession(AppViewModel& vm, const QString& status) {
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
    vm.m_vpnStatus = status;
  }

  // ---- unpublished state and operations ----
  static const Text& refreshToken(const AppViewModel& vm) { return vm.m_refreshToken; }
  static const Text& cachedNodeVersion(const AppViewModel& vm) { return vm.m_cachedNodeVersion; }
  static void resetState(AppViewModel& vm) { vm.resetState(); }
  static const EngineController& engine(const AppViewModel& vm) { return *vm.m_engine; }
};

namespace test {

using ViewModelPeer = AppViewModelTestPeer;

// Engine files in `dir`.
inline EngineFiles engineFilesIn(const QTemporaryDir& dir) {
  return EngineFiles{.logFile = dir.filePath(QStringLiteral("engine.log")),
                     .pidFile = dir.filePath(QStringLiteral("engine.pid")),
                     .cleanupScript = dir.filePath(QStringLiteral("cleanup.sh")),
                     .gatewayFile = dir.filePath(QStringLiteral("gateway.txt"))};
}

// The seams of a view model that touches nothing outside the test: an engine
// of the test's own, no root commands, engine files in a private directory,
// session tokens in memory.
inline AppViewModelSeams fakeSeams(std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(),
                                   std::shared_ptr<platform::RootCommands> root = std::make_shared<FakeRootCommands>()) {
  static QTemporaryDir engineDir;
  return AppViewModelSeams{
      .engine = engine->seams(engineFilesIn(engineDir), std::move(root)),
      .secretStore = std::make_shared<platform::InMemorySecretStore>(),
  };
}

inline std::unique_ptr<AppViewModel> makeViewModel() { return std::make_unique<AppViewModel>(fakeSeams()); }

}  // namespace test
}  // namespace quillvane::app
