// Helpers for the screens' tests: a view model with fake collaborators and
// a peer that sets its published properties the way its operations would,
// settling of queued redraws, typing, and the screenshot directory.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "model/AppViewModel.hpp"
#include "model/EngineFiles.hpp"
#include "platform/InMemorySecretStore.hpp"

namespace quillvane::app {

// Sets published properties through the view model's own change rule, so
// every view hears of the change exactly as it would in the app. The one
// peer of the view model for every screen test.
struct AppViewModelTestPeer {
  using Text = std::optional<QString>;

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
};

namespace test {

using ViewModelPeer = AppViewModelTestPeer;

// The seams of a view model that touches nothing outside the test: no
// administrator scripts, no root commands, engine files in a private
// directory, session tokens in memory.
inline AppViewModelSeams fakeSeams() {
  static QTemporaryDir engineDir;
  return AppViewModelSeams{
      .scriptRunner = std::make_shared<FakeScriptRunner>(),
      .rootCommands = std::make_shared<FakeRootCommands>(),
      .engineFiles = EngineFiles{.logFile = engineDir.filePath(QStringLiteral("engine.log")),
                                 .pidFile = engineDir.filePath(QStringLiteral("engine.pid")),
                                 .cleanupScript = engineDir.filePath(QStringLiteral("cleanup.sh")),
                                 .gatewayFile = engineDir.filePath(QStringLiteral("gateway.txt"))},
      .secretStore = std::make_shared<platform::InMemorySecretStore>(),
  };
}

inline std::unique_ptr<AppViewModel> makeViewModel() { return std::make_unique<AppViewModel>(fakeSeams()); }

// Lets queued redraws run.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
// Types `text` into `edit` one key at a time, as a user would (ASCII only;
// other text goes in with insertText).
inline void typeText(QLineEdit* edit, const QString& text) {
  QTest::keyClicks(edit, text);
  settle();
}

// Puts `text` in at the cursor as one edit (for text a key press cannot
// produce, such as emoji or decomposed letters).
inline void insertText(QLineEdit* edit, const QString& text) {
  edit->insert(text);
  settle();
}

template <typename T>
T* child(const QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QLatin1String(name));
  EXPECT_NE(found, nullptr) << "no child named " << name;
  return found;
}

// Shown in its own layout: not hidden itself and none of its parents below
// `top` hidden.
inline bool shownIn(const QWidget* widget, const QWidget& top) { return widget && widget->isVisibleTo(&top); }

// Where screenshots go; empty when none are wanted.
inline QString screenshotDir() {
  const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
  if (!dir.isEmpty()) QDir().mkpath(dir);
  return dir;
}

}  // namespace test
}  // namespace quillvane::app
