// End to end in a private host: the view model signs in to the fake service,
// loads the node list that points at the test node, connects with the real
// engine in safe mode, sees "Connected", disconnects, and the host's routes
// and resolver are as they were before; in smart mode likewise while the
// host resolves names through the start-up.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <quillvane/build_config.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>

#include "../support/FakeScriptRunner.hpp"
#include "../support/ProcessExists.hpp"
#include "../support/ProcessWithId.hpp"
#include "../support/RootOnlyBuildTree.hpp"
#include "../support/ScopedEnvironment.hpp"
#include "../support/ViewModelTestPeer.hpp"
#include "FakeService.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/ApiTransport.hpp"
#include "model/AppViewModel.hpp"
#include "model/ServiceUrls.hpp"
#include "model/engine/EngineLocator.hpp"
#include "model/engine/EngineLog.hpp"
#include "platform/EngineSignals.hpp"
#include "platform/InMemorySecretStore.hpp"
#include "platform/RootCommands.hpp"
#include "host_dns_traffic.hpp"
#include "private_engine_host.hpp"
#include "wrapped_tool.hpp"

namespace quillvane::app {

namespace {

namespace host = quillvane::engine::testing;
using quillvane::testing::FakeNode;
using quillvane::testing::FakeService;
using quillvane::testing::FakeUser;

// Why the private host could not be made, found before any thread existed.
std::optional<std::string> g_noPrivateHost;

// Generous for a loaded two-core machine: the engine's start-up in smart
// mode (a few dozen routes with the short list) and the app's one-second
// look at its log.
constexpr int kConnectWait = 120000;

std::optional<qint32> enginePid(const AppViewModel& vm) {
  const auto& engine = AppViewModelTestPeer::engine(vm).engine();
  if (engine) return engine->pid;
  return std::nullopt;
}

// One DNS query for `name`, sent once to port 53 of `server` as a program
// on the host would.
void sendQuery(const char* name, const char* server) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ASSERT_EQ(::inet_pton(AF_INET, server, &to.sin_addr), 1);
  const quillvane::testing::Bytes query = quillvane::testing::make_dns_query(0x4c51, name);
  EXPECT_EQ(::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(query.size()));
  ::close(fd);
}

// One DNS query for `name` to port 53 of `server`, sent at most three times
// and each time given 10 s: whether its answer came.
bool queryAnswered(const char* name, const char* server) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  if (::inet_pton(AF_INET, server, &to.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const quillvane::testing::Bytes query = quillvane::testing::make_dns_query(0x4c52, name);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    for (int attempt = 0; !answered && attempt < 3; ++attempt) {
      if (::send(fd, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) break;
      pollfd ready{fd, POLLIN, 0};
      std::uint8_t reply[512];
      answered = ::poll(&ready, 1, 10000) == 1 && ::recv(fd, reply, sizeof reply, 0) >= 2 && reply[0] == query[0] &&
                 reply[1] == query[1];
    }
  }
  ::close(fd);
  return answered;
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Engines this test process started (directly or through a view model) that
// still run: children named like the engine, zombies left out.
int runningEngines() {
  int count = 0;
  QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (processes.hasNext()) {
    QFile stat(processes.next() + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0] == "Z" || fields[1].toLongLong() != ::getpid()) continue;
    if (text.mid(open + 1, close - open - 1) == "quillvane-macos") ++count;
  }
  return count;
}

// A private host with the test node, the fake service listing it, and the
// app's settings pointing at both.
class AppEngineE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString p = test::buildTreeProblem(); !p.isEmpty()) {
      GTEST_SKIP() << "the privilege set-up refuses this build tree: " << p.toStdString();
    }
    if (g_noPrivateHost) GTEST_SKIP() << "cannot make a private host here: " << *g_noPrivateHost;
    LanguageManager::shared().setLanguage(AppLanguage::en);
    auto made = host::PrivateEngineHost::create();
    ASSERT_TRUE(made) << made.error().message();
    m_host.emplace(std::move(*made));
    m_before = m_host->state();

    m_service.addUser(FakeUser{"ann@example.test", "pw", "Ann"});
    FakeNode node;
    node.id = 11;
    node.host = host::kNodeIp;
    node.port = 443;
    node.sni = host::kSni;
    m_service.setNodes({node});
    m_service.setPsk(host::kPsk);
    QSettings settings;
    settings.clear();
    settings.setValue(QLatin1String(ServiceUrls::kBaseUrlKey), QString::fromStdString(m_service.baseUrl()));
    settings.setValue(QLatin1String(kBinaryPathSettingsKey), QStringLiteral(QV_ENGINE_BIN));
    settings.sync();
    ServiceUrls::reload();
    m_files.logFile = m_dir.filePath(QStringLiteral("bc.log"));
    m_files.pidFile = m_dir.filePath(QStringLiteral("bc.pid"));
    m_files.engineRecord = m_dir.filePath(QStringLiteral("engine.json"));
  }

  void TearDown() override { ApiTransport::networkAccessManager().clearConnectionCache(); }

  // The set-up itself would make the build's engine set-user-ID and write a
  // sudoers file on the real disk; the tests run as root anyway. Route
  // deletions and the cleanup script go through the real sudo and the
  // route stand-in, in the private host.
  // `signalling` replaces the real liveness test and SIGTERM where set.
  std::unique_ptr<AppViewModel> makeModel(EngineSignalling signalling = {}) {
    return std::make_unique<AppViewModel>(AppViewModelSeams{
        .engine = EngineSeams{.signalling = std::move(signalling),
                              .privileges = privilegeSetupWith(std::make_shared<test::FakeScriptRunner>()),
                              .rootCommands = std::make_shared<platform::SudoRootCommands>(),
                              .files = m_files},
        .secretStore = std::make_shared<platform::InMemorySecretStore>()});
  }

  // Signs in and waits for the home screen with the node list.
  static void signIn(AppViewModel& vm) {
    vm.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.screen() == Screen::home && !vm.nodesLoading(); }, 60000));
    ASSERT_TRUE(vm.selectedNode());
  }

  // Connects a signed-in model again and waits for "Connected".
  void reconnect(AppViewModel& vm) {
    vm.vpnConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isVpnLoading(); }, kConnectWait));
    ASSERT_EQ(vm.vpnStatus(), QStringLiteral("Connected"))
        << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
  }

  // Signs in, loads the node list and connects in `mode`.
  void signInAndConnect(AppViewModel& vm, const char* mode) {
    QSettings().setValue(QStringLiteral("routingMode"), QString::fromLatin1(mode));
    vm.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.screen() == Screen::home && !vm.nodesLoading(); }, 60000));
    ASSERT_TRUE(vm.selectedNode());
    EXPECT_EQ(vm.selectedNode()->host, QString::fromLatin1(host::kNodeIp));
    vm.vpnConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isVpnLoading(); }, kConnectWait))
        << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
    ASSERT_EQ(vm.vpnStatus(), QStringLiteral("Connected")) << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
    EXPECT_TRUE(vm.isConnected());
  }

  using Resolvers = std::vector<std::unique_ptr<quillvane::testing::FakeDnsUpstream>>;

  // A new private host whose test node relays, with resolvers behind the
  // node: the proxy's foreign upstream (8.8.8.8) and the host's own first
  // resolver.
  void useRelayingHost(Resolvers& resolvers) {
    m_host.reset();
    auto made = host::PrivateEngineHost::create({"--relay"});
    ASSERT_TRUE(made) << made.error().message();
    m_host.emplace(std::move(*made));
    m_before = m_host->state();
    auto started = host::answer_dns_behind_node(m_host->node_namespace(), {"8.8.8.8", "192.0.2.53"});
    ASSERT_TRUE(started) << started.error().message();
    resolvers = std::move(*started);
  }

  // Signs in and begins a smart-mode connect in which each China route add
  // takes `seconds` (on top of the relaying host, made before): returns once
  // those adds have begun, with the start still under way. `route` keeps the
  // slowed tool for the rest of the test.
  void beginSlowSmartConnect(AppViewModel& vm, int seconds, std::optional<host::WrappedTool>& route) {
    auto wrapped = host::WrappedTool::over(build::kRoutePath);
    ASSERT_TRUE(wrapped) << wrapped.error().message();
    route.emplace(std::move(*wrapped));
    route->slow(std::string("add -net * ") + host::kGateway, seconds);
    QSettings().setValue(QStringLiteral("routingMode"), QStringLiteral("smart"));
    ASSERT_NO_FATAL_FAILURE(signIn(vm));
    vm.vpnConnect();
    const auto chinaRoutesBegun = [&] {
      for (const std::string& run : route->runs()) {
        if (run.rfind("add -net ", 0) == 0 && run.find("-interface") == std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(chinaRoutesBegun, kConnectWait)) << readEngineLog(m_files.logFile).toStdString();
  }

  // Waits for the end of the start, which must be "Connected" with `first`
  // in the log before the tunnel-up line; then disconnects, and the host is
  // as it was.
  void expectConnectedAfterThenDisconnect(AppViewModel& vm, const QStringList& first) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isVpnLoading(); }, kConnectWait));
    const QString log = readEngineLog(m_files.logFile);
    ASSERT_EQ(vm.vpnStatus().toStdString(), "Connected") << log.toStdString();
    const qsizetype tunnelUp = log.indexOf(QString::fromUtf8(kTunnelUpMarker));
    for (const QString& text : first) {
      const qsizetype at = log.indexOf(text);
      EXPECT_TRUE(at >= 0 && at < tunnelUp) << text.toStdString() << " comes before the tunnel-up line:\n"
                                            << log.toStdString();
    }
    const std::optional<qint32> pid = enginePid(vm);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(test::processExists(*pid)) << "the engine runs on";

    vm.vpnDisconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
    EXPECT_EQ(m_host->state(), m_before);
  }

  // Connects in `mode` and quits the app, whose engine goes on; `pid` is
  // that engine's.
  void connectAndQuit(const char* mode, qint32& pid) {
    auto vm = makeModel();
    ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, mode));
    const std::optional<qint32> launched = enginePid(*vm);
    ASSERT_TRUE(launched);
    pid = *launched;
  }

  std::optional<host::PrivateEngineHost> m_host;
  host::HostState m_before;
  FakeService m_service;
  QTemporaryDir m_dir;
  EngineFiles m_files = EngineFiles::standard();
};

TEST_F(AppEngineE2e, SignInLoadNodesConnectDisconnectLeavesTheHostClean) {
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, "safe"));
  const host::HostState connected = m_host->state();
  EXPECT_NE(connected.routes.find("0.0.0.0/1"), std::string::npos) << connected;
  EXPECT_NE(connected.routes.find("128.0.0.0/1"), std::string::npos) << connected;
  EXPECT_NE(connected.routes.find(host::kNodeIp), std::string::npos) << connected;

  vm->vpnDisconnect();
  EXPECT_FALSE(vm->isConnected());
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_EQ(m_host->state(), m_before);
}

// The engine killed while connected, twice over: each time the app deletes
// the routes it left behind, so the next connect succeeds, and the last
// disconnect leaves the host's routes as they were. The resolver stays as
// the killed engine left it: restoring DNS is the engine's own teardown.
TEST_F(AppEngineE2e, EngineKilledWhileConnectedIsCleanedUpAndTheNextConnectSucceeds) {
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, "safe"));
  std::string resolverLeft;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      vm->vpnConnect();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kConnectWait));
      ASSERT_EQ(vm->vpnStatus(), QStringLiteral("Connected"))
          << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
    }
    const std::optional<qint32> pid = enginePid(*vm);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Connection lost"); }, 10000));
    EXPECT_FALSE(vm->isConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host->state().routes == m_before.routes; }, 20000))
        << m_host->state();
    resolverLeft = m_host->state().resolv_conf;
  }
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kConnectWait));
  ASSERT_EQ(vm->vpnStatus(), QStringLiteral("Connected")) << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
  vm->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 20000));
  const host::HostState after = m_host->state();
  EXPECT_EQ(after.routes, m_before.routes) << after;
  EXPECT_TRUE(after.recovery.empty()) << after;
  EXPECT_EQ(after.resolv_conf, resolverLeft);
}

// A smart-mode connect while the host resolves a name every half second
// and each China route add takes longer than the engine's DNS proxy waits
// for an answer: the queries go through the tunnel from its first route on,
// none of them fails into the engine's log, and the app shows "Connected".
TEST_F(AppEngineE2e, SmartConnectWhileTheHostResolvesIsConnected) {
  Resolvers resolvers;
  ASSERT_NO_FATAL_FAILURE(useRelayingHost(resolvers));
  auto route = host::WrappedTool::over(build::kRoutePath);
  ASSERT_TRUE(route) << route.error().message();
  route->slow(std::string("add -net * ") + host::kGateway, 8);
  auto queries = host::ResolverQueries::start("www.example.com", std::chrono::milliseconds(500), 1000);
  ASSERT_TRUE(queries) << queries.error().message();

  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, "smart"));
  (*queries)->stop();
  EXPECT_GE(resolvers[0]->query_count(), 1u) << "queries reached the proxy's upstream through the tunnel";

  vm->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_EQ(m_host->state(), m_before);
}

// A smart-mode connect during which one query of another program goes
// unanswered: the proxy's upstream drops it while the China routes are being
// added, and the proxy warns that it could not forward it. That is one lost
// query, not a failed start: the app shows "Connected" and leaves the engine
// running.
TEST_F(AppEngineE2e, SmartConnectWithOneQueryLostDuringTheStartIsConnected) {
  Resolvers resolvers;
  ASSERT_NO_FATAL_FAILURE(useRelayingHost(resolvers));
  resolvers[0]->leave_unanswered("lost.example.com");
  // The China routes take long enough for the proxy's 5 s wait to run out
  // before the tunnel-up line.
  std::optional<host::WrappedTool> route;
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(beginSlowSmartConnect(*vm, 20, route));
  ASSERT_NO_FATAL_FAILURE(sendQuery("lost.example.com", "127.0.0.1"));
  const QString warning = QStringLiteral("DNS 转发失败（lost.example.com → 8.8.8.8:53）");
  ASSERT_TRUE(QTest::qWaitFor([&] { return readEngineLog(m_files.logFile).contains(warning); }, 60000))
      << readEngineLog(m_files.logFile).toStdString();
  ASSERT_NO_FATAL_FAILURE(expectConnectedAfterThenDisconnect(*vm, {warning}));
}

// With the log raised to debug (the engine inherits the app's environment),
// the proxy logs the name of each query it routes. Other programs resolve
// names holding "失败" and "error" while the China routes are being added:
// their lines come before the tunnel-up line, and the start still counts as
// a working one.
TEST_F(AppEngineE2e, SmartConnectAtDebugLevelWhileNamesHoldingFailureWordsAreResolvedIsConnected) {
  Resolvers resolvers;
  ASSERT_NO_FATAL_FAILURE(useRelayingHost(resolvers));
  const test::ScopedEnvironment debug{{"QUILLVANE_LOG", QByteArray("debug")}};
  std::optional<host::WrappedTool> route;
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(beginSlowSmartConnect(*vm, 10, route));
  QStringList lines;
  for (const char* name : {"失败.example.com", "error.example.com"}) {
    ASSERT_TRUE(queryAnswered(name, "127.0.0.1")) << name << "\n" << readEngineLog(m_files.logFile).toStdString();
    lines << QStringLiteral("DNS proxy:  %1").arg(QString::fromUtf8(name));
  }
  ASSERT_NO_FATAL_FAILURE(expectConnectedAfterThenDisconnect(*vm, lines));
}

// A smart-mode engine killed after the app has quit leaves its CN routes and
// its cleanup script; the next start of the app runs the script and removes
// both files.
TEST_F(AppEngineE2e, SmartModeEngineKilledIsCleanedUpAtTheNextStart) {
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, "smart"));
  const host::HostState connected = m_host->state();
  EXPECT_EQ(connected.recovery, (std::vector<std::string>{"bc_smart_cleanup.sh", "bc_smart_gw.txt"}));
  EXPECT_GE(lineCount(connected.routes), std::size_t{QV_ENGINE_CN_IPV4_BLOCKS}) << "the CN routes are in place";

  const std::optional<qint32> pid = enginePid(*vm);
  ASSERT_TRUE(pid);
  vm.reset();  // the app quits; its engine goes on
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // The app that started it is gone, so whoever adopts the engine reaps it:
  // here the test process, its parent all along.
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(*pid), &status, 0), *pid);
  EXPECT_FALSE(test::processExists(*pid));
  EXPECT_GE(lineCount(m_host->state().routes), std::size_t{QV_ENGINE_CN_IPV4_BLOCKS}) << "no teardown ran";

  auto next = makeModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_host->state().recovery.empty(); }, 120000)) << m_host->state();
  EXPECT_LT(lineCount(m_host->state().routes), 20u) << "the cleanup script removed the CN routes";
}

// Quitting while connected leaves the engine running; the app started again
// takes it back: Connected at once, Connect launches no second engine, its
// start-up recovery leaves a smart-mode engine's CN routes and cleanup
// script alone, and its Disconnect gives the host back as it was before the
// first connect.
class AppRelaunchE2e : public AppEngineE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(AppRelaunchE2e, RelaunchedAppTakesBackTheEngineAQuitLeftRunning) {
  const bool smart = std::string(GetParam()) == "smart";
  auto vm = makeModel();
  ASSERT_NO_FATAL_FAILURE(signInAndConnect(*vm, GetParam()));
  const host::HostState connected = m_host->state();
  const std::optional<qint32> pid = enginePid(*vm);
  ASSERT_TRUE(pid);
  vm.reset();  // the app quits; its engine goes on
  ASSERT_TRUE(test::processExists(*pid));

  auto next = makeModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Connected"); }, 10000))
      << next->vpnStatus().toStdString();
  EXPECT_TRUE(next->isConnected());
  EXPECT_EQ(enginePid(*next), pid);
  ASSERT_TRUE(next->selectedNode());
  EXPECT_EQ(next->selectedNode()->host, QString::fromLatin1(host::kNodeIp)) << "the engine's node is shown";

  // Signed in again, Connect is pressed anyway (the screens offer Disconnect).
  next->login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->screen() == Screen::home && !next->nodesLoading(); }, 60000));
  next->vpnConnect();
  QTest::qWait(2000);
  EXPECT_EQ(runningEngines(), 1);
  EXPECT_TRUE(next->isConnected());
  EXPECT_EQ(m_host->state(), connected) << "nothing of the running engine was cleaned up";
  if (smart) {
    EXPECT_GE(lineCount(m_host->state().routes), std::size_t{QV_ENGINE_CN_IPV4_BLOCKS});
  }

  next->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_EQ(m_host->state(), m_before);
  EXPECT_EQ(runningEngines(), 0);
  EXPECT_FALSE(QFile::exists(m_files.engineRecord)) << "the record goes with the stop";
}

INSTANTIATE_TEST_SUITE_P(Modes, AppRelaunchE2e, ::testing::Values("safe", "smart"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// A logout while connected: the app quits (its engine goes on) and the
// system removes the user's runtime directory with the session. Logged in
// again, the app takes its engine back as after any quit, and its
// Disconnect gives the host back.
TEST_F(AppEngineE2e, RelaunchAfterTheRuntimeDirectoryWasRemovedTakesBackTheEngine) {
  const QString runtime = m_dir.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  const test::ScopedEnvironment env({{"XDG_RUNTIME_DIR", QFile::encodeName(runtime)},
                                     {"HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home")))},
                                     {"XDG_STATE_HOME", std::nullopt}});
  m_files = EngineFiles::standard();
  qint32 pid = 0;
  ASSERT_NO_FATAL_FAILURE(connectAndQuit("safe", pid));
  const test::EndsProcess stopsEngine(pid);
  ASSERT_TRUE(QDir(runtime).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(runtime));

  auto next = makeModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Connected"); }, 10000))
      << next->vpnStatus().toStdString();
  EXPECT_EQ(enginePid(*next), pid);
  next->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_FALSE(test::processExists(pid));
  EXPECT_EQ(m_host->state(), m_before);
}

// An engine already holds the host (started by hand): the app's engine ends
// at once, and the failed start deletes none of the first engine's routes
// and leaves its DNS alone.
TEST_F(AppEngineE2e, FailedStartBesideAnotherEngineLeavesThatEngineWhole) {
  auto first = m_host->start_engine({"--route-all"});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->wait_for_output("VPN 隧道已启动", std::chrono::seconds(120))) << first->output();
  const host::HostState held = m_host->state();

  auto vm = makeModel();
  QSettings().setValue(QStringLiteral("routingMode"), QStringLiteral("safe"));
  vm->login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->screen() == Screen::home && !vm->nodesLoading(); }, 60000));
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kConnectWait));
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connection failed, check server and PSK"))
      << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return AppViewModelTestPeer::engine(*vm).idle(); }, 30000));
  EXPECT_EQ(m_host->state(), held);
  EXPECT_TRUE(first->running());

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(std::chrono::seconds(60)), 0) << first->output();
  EXPECT_EQ(m_host->state(), m_before);
}

// A smart-mode engine started by hand holds the host, under its own file
// name or through a link with another: it counts by the id and start time
// it names in the recovery directory. The app started beside it has no
// engine of its own on record, and that engine's cleanup script is there:
// the app runs none of it, and leaves its CN routes, DNS and crash-recovery
// files alone, also through its quit.
class EngineByHandE2e : public AppEngineE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineByHandE2e, StartUpRecoveryLeavesAnEngineStartedByHandWhole) {
  QString program = QStringLiteral(QV_ENGINE_BIN);
  if (std::string(GetParam()) == "link") {
    program = m_dir.filePath(QStringLiteral("vpn-engine"));
    ASSERT_TRUE(QFile::link(QStringLiteral(QV_ENGINE_BIN), program));
  }
  auto byHand = m_host->start_engine_with({program.toStdString()}, {"--smart"});
  ASSERT_TRUE(byHand) << byHand.error().message();
  ASSERT_TRUE(byHand->wait_for_output("VPN 隧道已启动", std::chrono::seconds(120))) << byHand->output();
  const host::HostState held = m_host->state();
  ASSERT_EQ(held.recovery, (std::vector<std::string>{"bc_smart_cleanup.sh", "bc_smart_gw.txt"}));

  auto vm = makeModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return AppViewModelTestPeer::engine(*vm).idle(); }, 120000));
  EXPECT_EQ(m_host->state(), held);
  vm.reset();  // the app quits
  EXPECT_EQ(m_host->state(), held);
  EXPECT_TRUE(byHand->running());

  byHand->signal(SIGTERM);
  EXPECT_EQ(byHand->wait(std::chrono::seconds(120)), 0) << byHand->output();
  EXPECT_EQ(m_host->state().routes, m_before.routes);
}

INSTANTIATE_TEST_SUITE_P(Names, EngineByHandE2e, ::testing::Values("own", "link"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// The engine killed while the app was not running: the app started again
// finds its record's engine gone and cleans up after it as after an engine
// it saw die (the server route and the split routes, in smart mode the
// cleanup script), so the next connect works at once.
class RecordedEngineGoneE2e : public AppEngineE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordedEngineGoneE2e, IsCleanedUpAtStartAndTheNextConnectWorks) {
  qint32 pid = 0;
  ASSERT_NO_FATAL_FAILURE(connectAndQuit(GetParam(), pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, 0), pid);
  ASSERT_NE(m_host->state().routes, m_before.routes) << "no teardown ran";

  auto next = makeModel();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return m_host->state().routes == m_before.routes && m_host->state().recovery.empty(); }, 120000))
      << m_host->state();
  EXPECT_FALSE(next->isConnected());
  EXPECT_FALSE(QFile::exists(m_files.engineRecord)) << "the record is dropped";
  ASSERT_TRUE(QTest::qWaitFor([&] { return AppViewModelTestPeer::engine(*next).idle(); }, 60000));

  ASSERT_NO_FATAL_FAILURE(signIn(*next));
  ASSERT_NO_FATAL_FAILURE(reconnect(*next));
  next->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_EQ(m_host->state().routes, m_before.routes);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordedEngineGoneE2e, ::testing::Values("safe", "smart"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// Two apps take back one engine. One disconnects and connects again (a new
// engine) while the other is held (a busy or throttled process: here its
// liveness test keeps saying the old engine runs). Let go, the held one finds
// its engine gone, and its clean-up leaves the new engine's routes alone: the
// tunnel stays whole.
TEST_F(AppEngineE2e, AppHeldWhileAnotherReconnectsLeavesTheNewEngineWhole) {
  qint32 pid = 0;
  ASSERT_NO_FATAL_FAILURE(connectAndQuit("safe", pid));

  auto held = std::make_shared<std::atomic<bool>>(true);
  auto a = makeModel();
  auto b = makeModel(EngineSignalling{.terminate = {},
                                      .isRunning = [held](const platform::KnownProcess& engine) {
                                        return held->load() || platform::stillRuns(engine);
                                      },
                                      .hostEngine = {}});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a->vpnStatus() == QStringLiteral("Connected") && b->vpnStatus() == QStringLiteral("Connected"); },
      10000));
  EXPECT_EQ(enginePid(*b), pid);

  ASSERT_NO_FATAL_FAILURE(signIn(*a));
  a->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  ASSERT_NO_FATAL_FAILURE(reconnect(*a));
  ASSERT_NE(enginePid(*a), pid);
  const host::HostState connected = m_host->state();
  ASSERT_NE(connected.routes.find(host::kNodeIp), std::string::npos) << connected;

  held->store(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->vpnStatus() == QStringLiteral("Connection lost"); }, 10000))
      << b->vpnStatus().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return AppViewModelTestPeer::engine(*b).idle(); }, 60000));
  EXPECT_EQ(m_host->state(), connected) << "the new engine's routes stay";
  EXPECT_TRUE(a->isConnected());

  a->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->vpnStatus() == QStringLiteral("Disconnected"); }, 120000));
  EXPECT_EQ(m_host->state().routes, m_before.routes);
}

// Logging out while the engine is still starting stops it, as a disconnect
// does: no tunnel stays up behind the login screen.
TEST_F(AppEngineE2e, LogoutWhileConnectingStopsTheEngine) {
  auto vm = makeModel();
  QSettings().setValue(QStringLiteral("routingMode"), QStringLiteral("safe"));
  ASSERT_NO_FATAL_FAILURE(signIn(*vm));
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return enginePid(*vm).has_value(); }, kConnectWait));
  const qint32 pid = *enginePid(*vm);
  ASSERT_TRUE(vm->isVpnLoading()) << "still connecting";

  vm->logout();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->screen() == Screen::login; }, 60000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !test::processExists(pid) && AppViewModelTestPeer::engine(*vm).idle(); }, 60000))
      << "engine log:\n" << readEngineLog(m_files.logFile).toStdString();
  EXPECT_FALSE(vm->isConnected());
  EXPECT_EQ(runningEngines(), 0);
  EXPECT_EQ(m_host->state(), m_before);
}

// A taken-back engine dies and its id goes at once to another process of the
// user's, named like the engine. The app sees its engine gone (and cleans up
// after it), and its Disconnect never signals that other process.
struct ReusedIdCase {
  const char* name;
  bool disconnect;  // Disconnect is pressed before the monitor's next look
};

class EngineIdReusedE2e : public AppEngineE2e, public ::testing::WithParamInterface<ReusedIdCase> {};

TEST_P(EngineIdReusedE2e, TheOtherProcessCountsAsTheEngineGoneAndIsNeverSignalled) {
  qint32 pid = 0;
  ASSERT_NO_FATAL_FAILURE(connectAndQuit("safe", pid));
  auto next = makeModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Connected"); }, 10000));

  // The app's event loop does not run until the id is taken: its monitor
  // has no look in between. The taken-back engine's reaper (this process is
  // the engine's parent) reaps it on a thread of its own.
  std::optional<test::ProcessWithId> other;
  ASSERT_NO_FATAL_FAILURE(test::killAndGiveIdTo(pid, m_dir.filePath(QStringLiteral("quillvane-macos")), other));

  if (GetParam().disconnect) {
    next->vpnDisconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Disconnected"); }, 60000));
  } else {
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->vpnStatus() == QStringLiteral("Connection lost"); }, 10000))
        << next->vpnStatus().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return AppViewModelTestPeer::engine(*next).idle(); }, 60000));
  }
  EXPECT_FALSE(next->isConnected());
  EXPECT_TRUE(other->running()) << "the other process was signalled";
  EXPECT_EQ(m_host->state().routes, m_before.routes) << "the dead engine's routes are deleted";
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineIdReusedE2e,
                         ::testing::Values(ReusedIdCase{"MonitorLooks", false},
                                           ReusedIdCase{"DisconnectPressed", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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
