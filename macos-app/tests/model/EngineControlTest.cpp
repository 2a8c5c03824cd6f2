// The view model's engine control against a scripted fake engine: launch,
// the monitor's reading of markers and deaths, the stop task, the start-up
// recovery and a connect that waits for a stop in flight.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/RootOnlyBuildTree.hpp"
#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "../support/TestSettings.hpp"
#include "model/AppViewModel.hpp"
#include "model/EngineLocator.hpp"
#include "platform/EngineSignals.hpp"
#include "ui/LanguageManager.hpp"

namespace quillvane::app {

// Reaches into the view model's own state so tests can hand it a key without a node refresh and
// read the tunnel id, the connected server address and whether a monitor task is held.
struct AppViewModelTestPeer {
  static void setPsk(AppViewModel& vm, const QString& psk) { vm.m_psk = psk; }
  static const std::optional<qint32>& tunnelPid(const AppViewModel& vm) { return vm.m_tunnelPid; }
  static const std::optional<QString>& connectedServerIp(const AppViewModel& vm) { return vm.m_connectedServerIp; }
  // True while m_monitorTask is non-null; the disconnect test uses it to see that the monitor is
  // dropped at once, before the stop finishes.
  static bool monitorRunning(const AppViewModel& vm) { return !vm.m_monitorTask.isNull(); }
};

namespace {

using Peer = AppViewModelTestPeer;
using namespace std::chrono_literals;

// An upper bound only: qWaitFor returns as soon as its condition holds, so a passing wait costs
// just the time the condition takes.
constexpr int kPassWait = 6000;  // a few monitor passes

// A file that cannot be opened reads as an empty string, so a missing "starts", argv or key file
// counts as no launches rather than failing.
QString fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ASSERT_TRUE inside this void helper returns from the helper only, so the calling test goes on
// after a failed open. The permissions are set after close, so the bytes are written under the
// default mode first.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
  file.close();
  file.setPermissions(perms);
}

// The default host is an address literal with no server name, so the launch test expects --sni to
// repeat the host.
NodeInfo testNode(QString host = QStringLiteral("203.0.113.7"), std::optional<QString> sni = std::nullopt) {
  NodeInfo node;
  node.id = 7;
  node.name = QStringLiteral("Tokyo");
  node.host = std::move(host);
  node.port = 443;
  node.sni = std::move(sni);
  node.status = QStringLiteral("ONLINE");
  return node;
}

class EngineControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well, so no test runs against a build tree the
    // privilege set-up would refuse.
    if (const QString p = test::buildTreeProblem(); !p.isEmpty()) {
      GTEST_SKIP() << "the privilege set-up refuses this build tree: " << p.toStdString();
    }
    // The statuses are compared against English literals such as "Connected", so the language is
    // fixed before any model exists.
    LanguageManager::shared().setLanguage(AppLanguage::en);
    test::clearSettings();
    ASSERT_TRUE(m_dir.isValid());
    m_engine = m_dir.filePath(QStringLiteral("quillvane-macos"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_FAKE_ENGINE_SCRIPT), m_engine));
    // Executable by its owner only; RefusalsChangeOnlyTheStatus later drops this bit to make the
    // binary count as not found.
    QFile::setPermissions(m_engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The model finds the engine through this setting, so each test launches its own copy in
    // m_dir.
    test::storeSetting(QLatin1String(kBinaryPathSettingsKey), m_engine);
    // Every file the engine and its clean-up touch lives in the temporary directory. Tests that
    // change m_files must do so before makeModel, because the seams copy it at construction.
    m_files = EngineFiles{
        .logFile = m_dir.filePath(QStringLiteral("bc.log")),
        .pidFile = m_dir.filePath(QStringLiteral("bc.pid")),
        .cleanupScript = m_dir.filePath(QStringLiteral("bc_smart_cleanup.sh")),
        .gatewayFile = m_dir.filePath(QStringLiteral("bc_smart_gw.txt")),
    };
  }

  // Runs even for a failed assertion, so no fake engine is left behind by an early return.
  void TearDown() override {
    // No fake engine outlives its test. An ended one's id may already belong
    // to another process, so only a process still running our copy is killed.
    for (const QString& line : fileText(m_dir.filePath(QStringLiteral("starts"))).split(QLatin1Char('\n'))) {
      const int pid = line.toInt();
      // The trailing newline leaves an empty last entry, and toInt gives 0 for it, so it is
      // skipped.
      if (pid <= 0) continue;
      // Where /proc does not exist, fileText gives an empty string and nothing is killed.
      const QString cmdline = fileText(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.contains(m_engine)) ::kill(pid, SIGKILL);
    }
  }

  // Each call replaces m_scripts, so scripts() counts only the latest model's set-up runs. The
  // default answer is a successful set-up with empty output.
  std::unique_ptr<AppViewModel> makeModel(ScriptResult setupAnswer = {true, {}, {}}) {
    m_scripts = std::make_shared<test::FakeScriptRunner>(setupAnswer);
    return std::make_unique<AppViewModel>(AppViewModelSeams{
        .scriptRunner = m_scripts, .rootCommands = m_root, .engineFiles = m_files});
  }

  // The text of the "mode" file picks what the fake engine does on its next launch, so it must be
  // written before vpnConnect.
  void setMode(const char* mode) { writeFile(m_dir.filePath(QStringLiteral("mode")), mode, QFile::ReadOwner | QFile::WriteOwner); }

  // A model with a node and a key, connect pressed.
  std::unique_ptr<AppViewModel> connectWith(const char* mode, NodeInfo node = testNode()) {
    setMode(mode);
    auto vm = makeModel();
    vm->setSelectedNode(node);
    // Set directly because no node refresh runs in these tests; vpnConnect refuses to start
    // without a key.
    Peer::setPsk(*vm, QStringLiteral("c2VjcmV0LWtleQ=="));
    vm->vpnConnect();
    return vm;
  }

  // One id per launch; SkipEmptyParts drops the empty entry after the last newline, so size() is
  // the number of launches.
  QStringList startedPids() const {
    return fileText(m_dir.filePath(QStringLiteral("starts"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Beside the test program, where only root can write (not under the shared
  // /tmp), so that the privilege set-up accepts the engine.
  QTemporaryDir m_dir{QCoreApplication::applicationDirPath() + QStringLiteral("/engine-XXXXXX")};
  QString m_engine;
  EngineFiles m_files;
  // Shared by every model a test makes, so commands from several connects and stops accumulate in
  // order.
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
  std::shared_ptr<test::FakeScriptRunner> m_scripts;
};

// The two half-address-space routes. Every stop and clean-up here deletes them after the server
// route.
const QStringList kSplitRouteDeletes = {QStringLiteral("route delete -net 0.0.0.0/1"),
                                        QStringLiteral("route delete -net 128.0.0.0/1")};

TEST_F(EngineControlTest, LaunchPassesNodeOnCommandLineAndKeyOnlyInEnvironment) {
  auto vm = connectWith("up");
  EXPECT_TRUE(vm->isVpnLoading());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connecting…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connected"));
  EXPECT_FALSE(vm->isVpnLoading());

  const QString pid = startedPids().value(0);
  EXPECT_EQ(Peer::tunnelPid(*vm), pid.toInt());
  const QString argv = fileText(m_dir.filePath(QStringLiteral("argv.") + pid));
  // Safe mode adds --route-all; the smart-mode test expects --smart in its place.
  EXPECT_EQ(argv, QStringLiteral("--server-addr\n203.0.113.7:443\n--sni\n203.0.113.7\n--route-all\n"));
  // The key must reach the engine only through its environment, never through argv, which other
  // users can read.
  EXPECT_FALSE(argv.contains(QStringLiteral("c2VjcmV0")));
  // The fake engine writes out the key it received from its environment, so this compares what
  // actually arrived.
  EXPECT_EQ(fileText(m_dir.filePath(QStringLiteral("psk.") + pid)), QStringLiteral("c2VjcmV0LWtleQ=="));
  EXPECT_EQ(Peer::connectedServerIp(*vm), QStringLiteral("203.0.113.7"));

  // The log is the engine's output, private to the user, and holds no key.
  struct stat info {};
  // lstat rather than stat, so a symlink planted at the log path would fail the S_ISREG check
  // instead of being followed.
  ASSERT_EQ(::lstat(QFile::encodeName(m_files.logFile).constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(fileText(m_files.logFile).contains(QStringLiteral("VPN 隧道已启动")));
  EXPECT_FALSE(fileText(m_files.logFile).contains(QStringLiteral("c2VjcmV0")));
  EXPECT_EQ(m_scripts->scripts().size(), 1) << "the privilege set-up ran once";
}

TEST_F(EngineControlTest, SmartModeWithServerNameAndHostName) {
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("smart"));
  auto vm = connectWith("up", testNode(QStringLiteral("node.example.invalid"), QStringLiteral("cdn.example.invalid")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  const QString argv = fileText(m_dir.filePath(QStringLiteral("argv.") + startedPids().value(0)));
  EXPECT_EQ(argv, QStringLiteral("--server-addr\nnode.example.invalid:443\n--sni\ncdn.example.invalid\n--smart\n"));
  // The route delete gets the name, not an address the engine resolved.
  vm->vpnDisconnect();
  // Longer than kPassWait because the stop first waits for the engine's own teardown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 15000));
  // value(0) gives an empty string when no command ran, so a stop that deleted nothing fails here
  // instead of crashing.
  EXPECT_EQ(m_root->commands().value(0), QStringLiteral("route delete node.example.invalid"));
}

// What the monitor makes of the engine's output and of its death. Once the
// engine is gone or its start failed, the routes it may have added are
// deleted as after a stop.
struct MonitorCase {
  const char* mode;
  const char* status;
  bool connected;
  // Whether tunnelPid is still set once the status settles.
  bool pidKept;
  // Whether the three route deletions must follow.
  bool cleanedUp;
};

class EngineMonitorCases : public EngineControlTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(EngineMonitorCases, EndsInTheStateOfTheTable) {
  const MonitorCase& c = GetParam();
  auto vm = connectWith(c.mode);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QString::fromUtf8(c.status); }, kPassWait))
      << "status is " << vm->vpnStatus().toStdString();
  // One more pass changes nothing.
  QTest::qWait(1300);
  EXPECT_EQ(vm->vpnStatus(), QString::fromUtf8(c.status));
  EXPECT_EQ(vm->isConnected(), c.connected);
  EXPECT_FALSE(vm->isVpnLoading());
  EXPECT_EQ(Peer::tunnelPid(*vm).has_value(), c.pidKept);
  if (c.cleanedUp) {
    // The clean-up runs after the status changes, so the test waits for all three deletions before
    // comparing them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_root->commands().size() == 3; }, kPassWait));
    EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
    // The server address is cleared once it has been used for the route deletion.
    EXPECT_FALSE(Peer::connectedServerIp(*vm));
  } else {
    EXPECT_TRUE(m_root->commands().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markers, EngineMonitorCases,
    ::testing::Values(MonitorCase{"up", "Connected", true, true, false},
                      // A warning with a failure marker and the tunnel-up line in one pass.
                      MonitorCase{"warn-and-up", "Connected", true, true, false},
                      // "Error: ..." on standard error, then the engine exits: the
                      // text is examined before the liveness test.
                      MonitorCase{"fail", "Connection failed, check server and PSK", false, false, true},
                      MonitorCase{"die-silently", "Process exited unexpectedly", false, false, true},
                      MonitorCase{"up-then-die", "Connection lost", false, false, true}),
    [](const auto& param_info) {
      // gtest allows only letters, digits and underscores in parameter names, so the dashes are
      // dropped: "warn-and-up" becomes "warnandup".
      std::string name = param_info.param.mode;
      std::erase(name, '-');
      return name;
    });

// A failure marker before the tunnel-up line while the engine goes on: the
// app stops that engine (SIGTERM, the wait, the route deletions), so no
// engine runs behind "Connection failed" and a new connect starts only
// once the old one has gone.
TEST_F(EngineControlTest, StartJudgedFailedStopsTheRunningEngine) {
  auto vm = connectWith("warn-then-up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kPassWait));
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connection failed, check server and PSK"));
  EXPECT_FALSE(vm->isConnected());
  const qint32 first = startedPids().value(0).toInt();
  ASSERT_GT(first, 0);

  // Written before the second connect, so the next engine comes up normally.
  setMode("up");
  vm->vpnConnect();
  // The second launch waits for the first engine's stop, so the timeout allows for its teardown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return startedPids().size() == 2; }, 15000));
  EXPECT_FALSE(isProcessRunning(first)) << "the failed engine was stopped before the next one started";
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes)
      << "the failed engine's routes went first";
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  EXPECT_EQ(Peer::tunnelPid(*vm), startedPids().value(1).toInt());
}

TEST_F(EngineControlTest, DisconnectStopsTheEngineThenDeletesTheRoutes) {
  auto vm = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  const qint32 pid = *Peer::tunnelPid(*vm);
  vm->vpnDisconnect();
  // These three checks run right after vpnDisconnect, before any event is processed, so the model
  // must clear its state synchronously.
  EXPECT_FALSE(vm->isConnected());
  EXPECT_FALSE(Peer::tunnelPid(*vm));
  EXPECT_FALSE(Peer::monitorRunning(*vm));
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Disconnecting…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 15000));
  EXPECT_FALSE(isProcessRunning(pid));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes)
      << "safe mode runs no cleanup";
  // The fake engine logs this line when it handles SIGTERM.
  EXPECT_TRUE(fileText(m_files.logFile).contains(QStringLiteral("正在清理"))) << "the engine got SIGTERM";
}

TEST_F(EngineControlTest, EngineIgnoringSigtermIsGivenEightSecondsThenRoutesGo) {
  auto vm = connectWith("ignore-term");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  const qint32 pid = *Peer::tunnelPid(*vm);
  QElapsedTimer clock;
  clock.start();
  vm->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 20000));
  // 7500 ms leaves half a second of slack under the eight-second wait the test name gives.
  EXPECT_GE(clock.elapsed(), 7500) << "the stop waits for the engine's own teardown first";
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
  // Only SIGTERM is sent, so an engine that ignores it stays up while its routes are deleted
  // anyway.
  EXPECT_TRUE(isProcessRunning(pid)) << "the engine kept running";
}

// A monitor pass must not report a tunnel that is being stopped as up.
TEST_F(EngineControlTest, TunnelUpLineAfterDisconnectDoesNotShowConnected) {
  auto vm = connectWith("late-up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Peer::tunnelPid(*vm).has_value(); }, kPassWait));
  // The engine has started writing, but the tunnel-up line has not yet been seen by a monitor
  // pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(m_files.logFile).contains(QStringLiteral("VPN")); }, kPassWait));
  ASSERT_FALSE(vm->isConnected()) << "disconnect before the monitor's first look";
  vm->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 15000));
  // More than one monitor pass, so a late tunnel-up line would have had its chance to flip the
  // state.
  QTest::qWait(1200);
  EXPECT_FALSE(vm->isConnected());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Disconnected"));
}

// Each refusal is reached only once the earlier condition is met: a node, then a key, then an
// executable binary.
TEST_F(EngineControlTest, RefusalsChangeOnlyTheStatus) {
  setMode("up");
  auto vm = makeModel();
  vm->vpnConnect();
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Please select a node first"));
  vm->setSelectedNode(testNode());
  vm->vpnConnect();
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("PSK not ready, please refresh nodes"));
  Peer::setPsk(*vm, QStringLiteral("key"));
  QFile::setPermissions(m_engine, QFile::ReadOwner | QFile::WriteOwner);  // no longer executable
  vm->vpnConnect();
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("quillvane-macos binary not found"));
  EXPECT_FALSE(vm->isVpnLoading());
  // Gives an accidental launch time to show up in "starts".
  QTest::qWait(200);
  EXPECT_TRUE(startedPids().isEmpty());
}

TEST_F(EngineControlTest, RefusedPrivilegeSetUpStartsNoEngine) {
  setMode("up");
  // The set-up fails with the stderr text "User canceled.", which the model reports as a cancelled
  // authorization.
  auto vm = makeModel(ScriptResult{false, {}, QStringLiteral("User canceled.")});
  vm->setSelectedNode(testNode());
  Peer::setPsk(*vm, QStringLiteral("key"));
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kPassWait));
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Authorization cancelled"));
  EXPECT_TRUE(startedPids().isEmpty());
  EXPECT_FALSE(Peer::tunnelPid(*vm));
}

TEST_F(EngineControlTest, EngineThatCannotStartReportsTheError) {
  // The missing interpreter makes exec fail, so the launch error has a reason for the status to
  // carry.
  writeFile(m_engine, "#!/nonexistent/interpreter\n", QFile::ReadOwner | QFile::ExeOwner);
  auto vm = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kPassWait));
  EXPECT_TRUE(vm->vpnStatus().startsWith(QStringLiteral("Launch failed: "))) << vm->vpnStatus().toStdString();
  // The status must hold a reason after the prefix, not the prefix alone.
  EXPECT_GT(vm->vpnStatus().size(), QStringLiteral("Launch failed: ").size());
  EXPECT_FALSE(Peer::tunnelPid(*vm));
}

// The engine log lives in a directory private to the user, made when
// missing. A directory that others could reach into fails the connect at
// once with the reason, and no engine is started.
TEST_F(EngineControlTest, LogDirectoryMustBePrivate) {
  struct Case {
    const char* name;
    std::function<void(const QString& dir)> prepare;
    bool accepted;
    bool needsRoot;
  };
  const Case cases[] = {
      {"missing", [](const QString&) {}, true, false},
      {"private", [](const QString& dir) { ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0); }, true,
       false},
      {"open to others",
       [](const QString& dir) {
         ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
         // mkdir's mode is narrowed by the umask, so chmod sets 0777 exactly afterwards.
         ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
       },
       false, false},
      {"readable by the group",
       [](const QString& dir) { ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0750), 0); }, false, false},
      {"another user's",
       [](const QString& dir) {
         ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
         // Hands the directory to a uid and gid other than the test's own; this needs root, hence
         // needsRoot.
         ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
       },
       false, true},
      {"a link to a private directory",
       [this](const QString& dir) {
         const QString real = m_dir.filePath(QStringLiteral("real-logs"));
         ASSERT_EQ(::mkdir(QFile::encodeName(real).constData(), 0700), 0);
         // The log directory path itself is a link; a private target does not make it acceptable.
         ASSERT_TRUE(QFile::link(real, dir));
       },
       false, false},
      {"below a file", [](const QString&) {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // chown to another user fails without root, so that case is skipped rather than failing its
    // preparation.
    if (c.needsRoot && ::geteuid() != 0) continue;
    // m_engine is a file, so no directory can be made below it.
    const QString dir = std::string_view(c.name) == "below a file"
                            ? m_engine + QStringLiteral("/logs")
                            : m_dir.filePath(QStringLiteral("logs-") + QString::number(&c - cases));
    c.prepare(dir);
    // Set before connectWith, because makeModel copies m_files into the seams.
    m_files.logFile = dir + QStringLiteral("/bc.log");
    // Accepted cases earlier in the loop have already launched engines, so the count is taken per
    // case.
    const qsizetype startsBefore = startedPids().size();
    auto vm = connectWith("up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isVpnLoading(); }, kPassWait)) << vm->vpnStatus().toStdString();
    if (c.accepted) {
      EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connected"));
      struct stat info {};
      ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      // Disconnected so the next case starts from an idle model with its routes gone.
      vm->vpnDisconnect();
      ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 15000));
      continue;
    }
    EXPECT_TRUE(vm->vpnStatus().startsWith(QStringLiteral("Launch failed: "))) << vm->vpnStatus().toStdString();
    EXPECT_TRUE(vm->vpnStatus().contains(dir)) << "the status names the directory: " << vm->vpnStatus().toStdString();
    EXPECT_EQ(startedPids().size(), startsBefore) << "no engine was started";
    EXPECT_FALSE(Peer::tunnelPid(*vm));
  }
}

TEST_F(EngineControlTest, ConnectWaitsForAStopInFlight) {
  auto vm = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  // From here on the fake root commands block until release(), so the stop stays in flight while
  // its route deletions run.
  m_root->hold();
  vm->vpnDisconnect();
  // Issued while the stop is still running; the model must queue it behind the stop instead of
  // launching at once.
  vm->vpnConnect();
  QTest::qWait(1500);
  EXPECT_EQ(startedPids().size(), 1) << "no second engine while the old routes are being deleted";
  EXPECT_TRUE(vm->isVpnLoading());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connecting…"));
  m_root->release();
  // The new engine's id is handed over after the stop's end, in order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Peer::tunnelPid(*vm).has_value(); }, kPassWait));
  EXPECT_TRUE(vm->isVpnLoading());
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Connecting…")) << "the stop's end does not speak for the new connect";
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  EXPECT_EQ(startedPids().size(), 2);
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
}

// Smart-mode clean-up runs the script only when it is a trusted root file.
struct CleanupCase {
  const char* name;
  QFile::Permissions perms;
  // Files the tests write belong to the user running them, so only a root run can produce a
  // root-owned script.
  bool runs;  // when the tests run as root (files they write are root's)
};

class SmartCleanupCases : public EngineControlTest, public ::testing::WithParamInterface<CleanupCase> {
 protected:
  void writeRecoveryFiles() {
    writeFile(m_files.cleanupScript, "#!/bin/sh\n", GetParam().perms);
    // The gateway file is always readable; only the script's permissions differ between cases.
    writeFile(m_files.gatewayFile, "192.0.2.1\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  }
  QStringList expectedCleanup() const {
    // Without root the script is never the root file the clean-up requires, so no command is
    // expected even for the owner-only case.
    if (GetParam().runs && ::geteuid() == 0) return {QStringLiteral("sh ") + m_files.cleanupScript};
    return {};
  }
};

TEST_P(SmartCleanupCases, AfterASmartModeStop) {
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("smart"));
  auto vm = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->isConnected(); }, kPassWait));
  // Written after the engine is up, as if the engine had left them behind.
  writeRecoveryFiles();
  vm->vpnDisconnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Disconnected"); }, 15000));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes +
                                    expectedCleanup());
  // Both recovery files are removed whether or not the script was run.
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
  EXPECT_FALSE(QFile::exists(m_files.gatewayFile));
}

TEST_P(SmartCleanupCases, AfterASmartModeEngineDied) {
  test::storeSetting(QStringLiteral("routingMode"), QStringLiteral("smart"));
  setMode("up-then-die");
  auto vm = makeModel();
  // Written before the launch, so they are in place when the monitor finds the engine dead.
  writeRecoveryFiles();
  vm->setSelectedNode(testNode());
  Peer::setPsk(*vm, QStringLiteral("key"));
  vm->vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm->vpnStatus() == QStringLiteral("Connection lost"); }, kPassWait));
  // The gateway file going away marks the end of the clean-up, so the commands are complete when
  // compared.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(m_files.gatewayFile); }, kPassWait));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes +
                                    expectedCleanup());
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
}

TEST_P(SmartCleanupCases, AtStartUpWhenTheScriptIsThere) {
  writeRecoveryFiles();
  auto vm = makeModel();
  // Recovery runs in the background; the constructor must not wait for it.
  EXPECT_EQ(vm->vpnStatus(), QStringLiteral("Disconnected")) << "construction returns at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(m_files.gatewayFile); }, 5000));
  // No server route is known at start-up, so only the script can run here, never a route deletion.
  EXPECT_EQ(m_root->commands(), expectedCleanup());
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
}

INSTANTIATE_TEST_SUITE_P(
    Ownership, SmartCleanupCases,
    ::testing::Values(CleanupCase{"OwnerOnlyWrites", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, true},
                      CleanupCase{"GroupWritable", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup, false},
                      CleanupCase{"OthersWritable", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EngineControlTest, NoCleanupScriptNoRecovery) {
  auto vm = makeModel();
  // Gives a start-up recovery time to run, were it to start without a script.
  QTest::qWait(300);
  EXPECT_TRUE(m_root->commands().isEmpty());
}

TEST_F(EngineControlTest, LinkedCleanupScriptIsNotRunAtStartUp) {
  const QString real = m_dir.filePath(QStringLiteral("real.sh"));
  writeFile(real, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QFile::link(real, m_files.cleanupScript));
  auto vm = makeModel();
  // The link's removal marks the end of the recovery.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo(m_files.cleanupScript).isSymLink(); }, 5000));
  EXPECT_TRUE(m_root->commands().isEmpty());
  // Removing the link must not remove the file it points to.
  EXPECT_TRUE(QFile::exists(real)) << "the link is removed, not its target";
}

}  // namespace
}  // namespace quillvane::app
