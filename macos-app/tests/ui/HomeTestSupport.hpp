// State set-up for the home screen's view tests: the view model's published
// properties assigned the way the model assigns them (each announced first),
// a node record maker, and a wait for the views' queued redraws.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <functional>
#include <ostream>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "../support/TestSettings.hpp"
#include "model/AppViewModel.hpp"
#include "model/EngineFiles.hpp"
#include "model/ServiceUrls.hpp"
#include "platform/InMemorySecretStore.hpp"
#include "ui/LanguageManager.hpp"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillvane::app {

struct AppViewModelTestPeer {
  using Text = std::optional<QString>;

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
  static void setConnection(AppViewModel& vm, bool connected, bool loading, const QString& status) {
    vm.publish(vm.m_isConnected, connected);
    vm.publish(vm.m_isVpnLoading, loading);
    vm.publish(vm.m_vpnStatus, status);
  }
};

namespace test {

// A view model whose root commands, engine files and session store are
// fakes or private to the test program.
inline AppViewModelSeams fakeSeams() {
  static QTemporaryDir dir;
  return AppViewModelSeams{
      .scriptRunner = std::make_shared<FakeScriptRunner>(),
      .rootCommands = std::make_shared<FakeRootCommands>(),
      .engineFiles = EngineFiles{.logFile = dir.filePath(QStringLiteral("bc.log")),
                                 .pidFile = dir.filePath(QStringLiteral("bc.pid")),
                                 .cleanupScript = dir.filePath(QStringLiteral("cleanup.sh")),
                                 .gatewayFile = dir.filePath(QStringLiteral("gw.txt"))},
      .secretStore = std::make_shared<platform::InMemorySecretStore>(),
  };
}

// Points the service at a closed loopback port, so a load that starts
// fails at once without leaving the machine.
inline void useUnreachableLoopbackService() {
  storeSetting(QString::fromLatin1(ServiceUrls::kBaseUrlKey), QStringLiteral("http://127.0.0.1:1/"));
  storeSetting(QString::fromLatin1(ServiceUrls::kWebBaseUrlKey), QStringLiteral("https://web.example.test/"));
  ServiceUrls::reload();
}

// Fresh settings, English, and the service on loopback, for every test.
inline void resetHomeTestState() {
  clearSettings();
  useUnreachableLoopbackService();
  LanguageManager::shared().setLanguage(AppLanguage::en);
}

inline NodeInfo makeNode(qint64 id, const QString& name, const QString& flag = QStringLiteral("\U0001F1EF\U0001F1F5"),
                         const QString& status = QStringLiteral("ONLINE"), qint64 load = 30) {
  NodeInfo node;
  node.id = id;
  node.name = name;
  node.countryCode = QStringLiteral("JP");
  node.countryName = QStringLiteral("Japan");
  node.flagEmoji = flag;
  node.host = QStringLiteral("127.0.0.1");
  node.port = 9;
  node.status = status;
  node.loadPercent = load;
  return node;
}

// Lets the views run their queued redraws.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// The folder named by QV_SCREENSHOT_DIR, or empty when none is named.
inline QString screenshotDir() { return qEnvironmentVariable("QV_SCREENSHOT_DIR"); }

// Saves a picture of `widget` as <name>.png in `dir`.
inline bool saveScreenshot(QWidget& widget, const QString& dir, const QString& name) {
  QDir().mkpath(dir);
  return widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace test
}  // namespace quillvane::app
