// End to end in a private host: the view model signs in to the fake service,
// loads the node list that points at the test node, connects with the real
// engine in safe mode, sees "Connected", disconnects, and the host's routes
// and resolver are as they were before.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/FakeScriptRunner.hpp"
#include "FakeService.hpp"
#include "model/ApiTransport.hpp"
#include "model/AppViewModel.hpp"
#include "model/EngineLocator.hpp"
#include "model/EngineLog.hpp"
#include "model/ServiceUrls.hpp"
#include "platform/InMemorySecretStore.hpp"
#include "platform/RootCommands.hpp"
#include "private_engine_host.hpp"
#include "ui/LanguageManager.hpp"

namespace quillvane::app {
namespace {

namespace host = quillvane::engine::testing;
using quillvane::testing::FakeNode;
using quillvane::testing::FakeService;
using quillvane::testing::FakeUser;

// Why the private host could not be made, found before any thread existed.
std::optional<std::string> g_noPrivateHost;

constexpr int kConnectWait = 30000;

TEST(AppEngineE2e, SignInLoadNodesConnectDisconnectLeavesTheHostClean) {
  if (g_noPrivateHost) GTEST_SKIP() << "cannot make a private host here: " << *g_noPrivateHost;
  LanguageManager::shared().setLanguage(AppLanguage::en);
  auto privateHost = host::PrivateEngineHost::create();
  ASSERT_TRUE(privateHost) << privateHost.error().message();
  const host::HostState before = privateHost->state();

  FakeService service;
  service.addUser(FakeUser{"ann@example.test", "pw", "Ann"});
  FakeNode node;
  node.id = 11;
  node.host = host::kNodeIp;
  node.port = 443;
  node.sni = host::kSni;
  service.setNodes({node});
  service.setPsk(host::kPsk);
  QSettings settings;
  settings.setValue(QLatin1String(ServiceUrls::kBaseUrlKey), QString::fromStdString(service.baseUrl()));
  settings.setValue(QLatin1String(kBinaryPathSettingsKey), QStringLiteral(QV_ENGINE_BIN));
  settings.setValue(QStringLiteral("routingMode"), QStringLiteral("safe"));
  settings.sync();
  ServiceUrls::reload();

  QTemporaryDir dir;
  EngineFiles files = EngineFiles::standard();
  files.logFile = dir.filePath(QStringLiteral("bc.log"));
  files.pidFile = dir.filePath(QStringLiteral("bc.pid"));
  // The set-up itself would make the build's engine set-user-ID and write
  // a sudoers file on the real disk; the tests run as root anyway. Route
  // deletions go through the real sudo and route stand-in, in the private host.
  AppViewModel vm(AppViewModelSeams{.scriptRunner = std::make_shared<test::FakeScriptRunner>(),
                                    .rootCommands = std::make_shared<SudoRootCommands>(),
                                    .engineFiles = files,
                                    .secretStore = std::make_shared<platform::InMemorySecretStore>()});

  vm.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm.screen() == Screen::home && !vm.nodesLoading(); }, 10000));
  ASSERT_TRUE(vm.selectedNode());
  EXPECT_EQ(vm.selectedNode()->host, QString::fromLatin1(host::kNodeIp));

  vm.vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isVpnLoading(); }, kConnectWait));
  ASSERT_EQ(vm.vpnStatus(), QStringLiteral("Connected")) << "engine log:\n"
                                                         << vm.vpnStatus().toStdString() << "\n"
                                                         << readEngineLog(files.logFile).toStdString();
  EXPECT_TRUE(vm.isConnected());
  const host::HostState connected = privateHost->state();
  EXPECT_NE(connected.routes.find("0.0.0.0/1"), std::string::npos) << connected;
  EXPECT_NE(connected.routes.find("128.0.0.0/1"), std::string::npos) << connected;
  EXPECT_NE(connected.routes.find(host::kNodeIp), std::string::npos) << connected;

  vm.vpnDisconnect();
  EXPECT_FALSE(vm.isConnected());
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm.vpnStatus() == QStringLiteral("Disconnected"); }, 20000));
  EXPECT_EQ(privateHost->state(), before);

  ApiTransport::networkAccessManager().clearConnectionCache();
}

}  // namespace
}  // namespace quillvane::app

int main(int argc, char** argv) {
  // Namespaces first: a process can only leave its mount namespace while it
  // has a single thread, and the application object starts others.
  quillvane::app::g_noPrivateHost = quillvane::engine::testing::PrivateEngineHost::enter();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("NO_COLOR", "1");
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settingsDir;
  if (!settingsDir.isValid()) return 2;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("QuillvaneTest"));
  QApplication::setApplicationName(QStringLiteral("QuillvaneE2eTest"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
