// The engine controller against a scripted fake engine program: launch, the
// monitor's reading of markers and deaths, the stop job, the start-up
// recovery, a connect that waits for a stop in flight, and the clean-ups
// beside another engine that holds the host.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/FakeEngine.hpp"
#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "../support/ProcessExists.hpp"
#include "../support/ProcessWithId.hpp"
#include "../support/RootOnlyBuildTree.hpp"
#include "../support/TestSettings.hpp"
#include "model/engine/EngineController.hpp"
#include "model/engine/EngineRecord.hpp"
#include "platform/EngineSignals.hpp"
#include "platform/ProcessIdentity.hpp"
#include "platform/ScriptRunner.hpp"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

constexpr int kPassWait = 6000;  // a few monitor passes

QString fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
  file.close();
  file.setPermissions(perms);
}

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

// The state's connection flags as the screens show them.
bool loading(const EngineController& c) {
  return c.state() == EngineState::preparing || c.state() == EngineState::starting;
}

class EngineControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString p = test::buildTreeProblem(); !p.isEmpty()) {
      GTEST_SKIP() << "the privilege set-up refuses this build tree: " << p.toStdString();
    }
    test::clearSettings();
    ASSERT_TRUE(m_dir.isValid());
    m_engine = m_dir.filePath(QStringLiteral("quillvane-macos"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_FAKE_ENGINE_SCRIPT), m_engine));
    QFile::setPermissions(m_engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_files = EngineFiles{
        .logFile = m_dir.filePath(QStringLiteral("bc.log")),
        .pidFile = m_dir.filePath(QStringLiteral("bc.pid")),
        .cleanupScript = m_dir.filePath(QStringLiteral("bc_smart_cleanup.sh")),
        .gatewayFile = m_dir.filePath(QStringLiteral("bc_smart_gw.txt")),
        // Written by a fake engine that holds the host (mode "hold-host").
        .hostEngineFile = m_dir.filePath(QStringLiteral("engine.pid")),
    };
  }

  void TearDown() override {
    // No fake engine outlives its test. An ended one's id may already belong
    // to another process, so only a process still running our copy is killed.
    for (const QString& line : fileText(m_dir.filePath(QStringLiteral("starts"))).split(QLatin1Char('\n'))) {
      const int pid = line.toInt();
      if (pid <= 0) continue;
      const QString cmdline = fileText(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.contains(m_engine)) ::kill(pid, SIGKILL);
    }
  }

  // A controller whose statuses land in m_status and m_detail.
  std::unique_ptr<EngineController> makeController(platform::ScriptResult setupAnswer = {true, {}, {}}) {
    m_scripts = std::make_shared<test::FakeScriptRunner>(setupAnswer);
    auto c = std::make_unique<EngineController>(EngineSeams{
        .privileges = privilegeSetupWith(m_scripts), .rootCommands = m_root, .files = m_files});
    QObject::connect(c.get(), &EngineController::statusChanged, [this](const QString& key, const QString& detail) {
      m_status = key;
      m_detail = detail;
    });
    c->resumeAtStart();
    return c;
  }

  void setMode(const char* mode) { writeFile(m_dir.filePath(QStringLiteral("mode")), mode, QFile::ReadOwner | QFile::WriteOwner); }

  ConnectRequest request(NodeInfo node = testNode(), RoutingMode mode = RoutingMode::safe) const {
    return ConnectRequest{.engine = m_engine, .node = std::move(node), .mode = mode, .psk = "c2VjcmV0LWtleQ=="};
  }

  // A controller told to connect, the fake engine in `mode`.
  std::unique_ptr<EngineController> connectWith(const char* mode, NodeInfo node = testNode(),
                                                RoutingMode routing = RoutingMode::safe) {
    setMode(mode);
    auto c = makeController();
    c->start(request(std::move(node), routing));
    return c;
  }

  std::optional<qint32> pidOf(const EngineController& c) const {
    if (c.engine()) return c.engine()->pid;
    return std::nullopt;
  }

  QStringList startedPids() const {
    return fileText(m_dir.filePath(QStringLiteral("starts"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Beside the test program, where only root can write (not under the shared
  // /tmp), so that the privilege set-up accepts the engine.
  QTemporaryDir m_dir{QCoreApplication::applicationDirPath() + QStringLiteral("/engine-XXXXXX")};
  QString m_engine;
  EngineFiles m_files;
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
  std::shared_ptr<test::FakeScriptRunner> m_scripts;
  QString m_status;
  QString m_detail;
};

const QStringList kSplitRouteDeletes = {QStringLiteral("route delete -net 0.0.0.0/1"),
                                        QStringLiteral("route delete -net 128.0.0.0/1")};

TEST_F(EngineControllerTest, LaunchPassesNodeOnCommandLineAndKeyOnlyInEnvironment) {
  auto c = connectWith("up");
  EXPECT_TRUE(loading(*c));
  EXPECT_EQ(m_status, QStringLiteral("vpn_connecting"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  EXPECT_EQ(m_status, QStringLiteral("vpn_connected"));
  EXPECT_FALSE(loading(*c));

  const QString pid = startedPids().value(0);
  EXPECT_EQ(pidOf(*c), pid.toInt());
  const QString argv = fileText(m_dir.filePath(QStringLiteral("argv.") + pid));
  EXPECT_EQ(argv, QStringLiteral("--server-addr\n203.0.113.7:443\n--sni\n203.0.113.7\n--route-all\n"));
  EXPECT_FALSE(argv.contains(QStringLiteral("c2VjcmV0")));
  EXPECT_EQ(fileText(m_dir.filePath(QStringLiteral("psk.") + pid)), QStringLiteral("c2VjcmV0LWtleQ=="));
  ASSERT_TRUE(c->engine());
  EXPECT_EQ(c->engine()->serverIp, QStringLiteral("203.0.113.7"));
  EXPECT_EQ(c->engine()->mode, RoutingMode::safe);

  // The log is the engine's output, private to the user, and holds no key.
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(m_files.logFile).constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(fileText(m_files.logFile).contains(QStringLiteral("VPN 隧道已启动")));
  EXPECT_FALSE(fileText(m_files.logFile).contains(QStringLiteral("c2VjcmV0")));
  EXPECT_EQ(m_scripts->scripts().size(), 1) << "the privilege set-up ran once";
}

TEST_F(EngineControllerTest, SmartModeWithServerNameAndHostName) {
  auto c = connectWith("up", testNode(QStringLiteral("node.example.invalid"), QStringLiteral("cdn.example.invalid")),
                       RoutingMode::smart);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  const QString argv = fileText(m_dir.filePath(QStringLiteral("argv.") + startedPids().value(0)));
  EXPECT_EQ(argv, QStringLiteral("--server-addr\nnode.example.invalid:443\n--sni\ncdn.example.invalid\n--smart\n"));
  // A name is never handed to the route delete (the engine takes only an
  // address literal anyway): only the split routes are deleted.
  c->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  EXPECT_EQ(m_root->commands().value(0), QStringLiteral("route delete -net 0.0.0.0/1"));
}

// What the monitor makes of the engine's output and of its death. Once the
// engine is gone or its start failed, the routes it may have added are
// deleted as after a stop.
struct MonitorCase {
  const char* mode;
  const char* status;
  EngineState state;
  bool cleanedUp;
};

class EngineMonitorCases : public EngineControllerTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(EngineMonitorCases, EndsInTheStateOfTheTable) {
  const MonitorCase& want = GetParam();
  auto c = connectWith(want.mode);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QString::fromUtf8(want.status); }, kPassWait))
      << "status is " << m_status.toStdString();
  // One more pass changes nothing.
  QTest::qWait(1300);
  EXPECT_EQ(m_status, QString::fromUtf8(want.status));
  EXPECT_EQ(c->state(), want.state);
  EXPECT_EQ(c->engine().has_value(), want.state == EngineState::connected) << "a given-up engine is forgotten";
  if (want.cleanedUp) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_root->commands().size() == 3; }, kPassWait));
    EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
  } else {
    EXPECT_TRUE(m_root->commands().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markers, EngineMonitorCases,
    ::testing::Values(MonitorCase{"up", "vpn_connected", EngineState::connected, false},
                      // A warning with a failure marker and the tunnel-up line in one pass.
                      MonitorCase{"warn-and-up", "vpn_connected", EngineState::connected, false},
                      // The DNS proxy's warning that one query went unanswered,
                      // seen looks before the tunnel-up line: no failed start.
                      MonitorCase{"lost-query-then-up", "vpn_connected", EngineState::connected, false},
                      // The same warning, then the engine's own failure of a step.
                      MonitorCase{"lost-query-then-step-fails", "connect_failed", EngineState::failed, true},
                      // "Error: ..." on standard error, then the engine exits: the
                      // text is examined before the liveness test.
                      MonitorCase{"fail", "connect_failed", EngineState::failed, true},
                      MonitorCase{"die-silently", "process_crashed", EngineState::idle, true},
                      MonitorCase{"up-then-die", "process_exited", EngineState::idle, true}),
    [](const auto& param_info) {
      std::string name = param_info.param.mode;
      std::erase(name, '-');
      return name;
    });

// A failure marker before the tunnel-up line while the engine goes on: the
// app stops that engine (SIGTERM, the wait, the route deletions), so no
// engine runs behind "Connection failed" and a new connect starts only
// once the old one has gone.
TEST_F(EngineControllerTest, StartJudgedFailedStopsTheRunningEngine) {
  auto c = connectWith("warn-then-up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loading(*c); }, kPassWait));
  EXPECT_EQ(m_status, QStringLiteral("connect_failed"));
  EXPECT_FALSE(c->state() == EngineState::connected);
  const qint32 first = startedPids().value(0).toInt();
  ASSERT_GT(first, 0);

  setMode("up");
  c->start(request());
  ASSERT_TRUE(QTest::qWaitFor([&] { return startedPids().size() == 2; }, 15000));
  EXPECT_FALSE(test::processExists(first)) << "the failed engine was stopped before the next one started";
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes)
      << "the failed engine's routes went first";
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  EXPECT_EQ(pidOf(*c), startedPids().value(1).toInt());
}

TEST_F(EngineControllerTest, DisconnectStopsTheEngineThenDeletesTheRoutes) {
  auto c = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  const qint32 pid = *pidOf(*c);
  c->stop();
  EXPECT_FALSE(c->state() == EngineState::connected);
  EXPECT_FALSE(pidOf(*c));
  EXPECT_EQ(c->state(), EngineState::stopping) << "no monitor looks any more";
  EXPECT_EQ(m_status, QStringLiteral("disconnecting"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  EXPECT_FALSE(test::processExists(pid));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes)
      << "safe mode runs no cleanup";
  EXPECT_TRUE(fileText(m_files.logFile).contains(QStringLiteral("正在清理"))) << "the engine got SIGTERM";
}

TEST_F(EngineControllerTest, EngineIgnoringSigtermIsGivenEightSecondsThenRoutesGo) {
  auto c = connectWith("ignore-term");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  const qint32 pid = *pidOf(*c);
  QElapsedTimer clock;
  clock.start();
  c->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 20000));
  EXPECT_GE(clock.elapsed(), 7500) << "the stop waits for the engine's own teardown first";
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
  EXPECT_TRUE(test::processExists(pid)) << "the engine kept running";
}

// A monitor pass must not report a tunnel that is being stopped as up.
TEST_F(EngineControllerTest, TunnelUpLineAfterDisconnectDoesNotShowConnected) {
  auto c = connectWith("late-up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return pidOf(*c).has_value(); }, kPassWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(m_files.logFile).contains(QStringLiteral("VPN")); }, kPassWait));
  ASSERT_FALSE(c->state() == EngineState::connected) << "disconnect before the monitor's first look";
  c->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  QTest::qWait(1200);
  EXPECT_FALSE(c->state() == EngineState::connected);
  EXPECT_EQ(m_status, QStringLiteral("disconnected"));
}

TEST_F(EngineControllerTest, RefusedPrivilegeSetUpStartsNoEngine) {
  setMode("up");
  auto c = makeController(platform::ScriptResult{false, {}, QStringLiteral("User canceled.")});
  c->start(request());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loading(*c); }, kPassWait));
  EXPECT_EQ(m_status, QStringLiteral("user_cancelled"));
  EXPECT_EQ(c->state(), EngineState::idle);
  EXPECT_TRUE(startedPids().isEmpty());
  EXPECT_FALSE(pidOf(*c));
}

TEST_F(EngineControllerTest, EngineThatCannotStartReportsTheError) {
  writeFile(m_engine, "#!/nonexistent/interpreter\n", QFile::ReadOwner | QFile::ExeOwner);
  auto c = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !loading(*c); }, kPassWait));
  EXPECT_EQ(m_status, QStringLiteral("launch_failed"));
  EXPECT_FALSE(m_detail.isEmpty()) << "the reason fills the text";
  EXPECT_EQ(c->state(), EngineState::idle);
  EXPECT_FALSE(pidOf(*c));
}

// The engine log lives in a directory private to the user, made when
// missing. A directory that others could reach into fails the connect at
// once with the reason, and no engine is started.
TEST_F(EngineControllerTest, LogDirectoryMustBePrivate) {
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
         ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
       },
       false, false},
      {"readable by the group",
       [](const QString& dir) { ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0750), 0); }, false, false},
      {"another user's",
       [](const QString& dir) {
         ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
         ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
       },
       false, true},
      {"a link to a private directory",
       [this](const QString& dir) {
         const QString real = m_dir.filePath(QStringLiteral("real-logs"));
         ASSERT_EQ(::mkdir(QFile::encodeName(real).constData(), 0700), 0);
         ASSERT_TRUE(QFile::link(real, dir));
       },
       false, false},
      {"below a file", [](const QString&) {}, false, false},
  };
  for (const Case& want : cases) {
    SCOPED_TRACE(want.name);
    if (want.needsRoot && ::geteuid() != 0) continue;
    const QString dir = std::string_view(want.name) == "below a file"
                            ? m_engine + QStringLiteral("/logs")
                            : m_dir.filePath(QStringLiteral("logs-") + QString::number(&want - cases));
    want.prepare(dir);
    m_files.logFile = dir + QStringLiteral("/bc.log");
    const qsizetype startsBefore = startedPids().size();
    auto c = connectWith("up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loading(*c); }, kPassWait)) << m_status.toStdString();
    if (want.accepted) {
      EXPECT_EQ(m_status, QStringLiteral("vpn_connected"));
      struct stat info {};
      ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      c->stop();
      ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
      continue;
    }
    EXPECT_EQ(m_status, QStringLiteral("launch_failed"));
    EXPECT_TRUE(m_detail.contains(dir)) << "the status names the directory: " << m_detail.toStdString();
    EXPECT_EQ(startedPids().size(), startsBefore) << "no engine was started";
    EXPECT_FALSE(pidOf(*c));
  }
}

TEST_F(EngineControllerTest, ConnectWaitsForAStopInFlight) {
  auto c = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  m_root->hold();
  c->stop();
  c->start(request());
  QTest::qWait(1500);
  EXPECT_EQ(startedPids().size(), 1) << "no second engine while the old routes are being deleted";
  EXPECT_TRUE(loading(*c));
  EXPECT_EQ(m_status, QStringLiteral("vpn_connecting"));
  m_root->release();
  // The new engine's id is handed over after the stop's end, in order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pidOf(*c).has_value(); }, kPassWait));
  EXPECT_TRUE(loading(*c));
  EXPECT_EQ(m_status, QStringLiteral("vpn_connecting")) << "the stop's end does not speak for the new connect";
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  EXPECT_EQ(startedPids().size(), 2);
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
}

// Quitting while the administrator's approval is awaited ends the prompt's
// process and starts no engine, however late the prompt would be answered.
TEST_F(EngineControllerTest, QuittingEndsTheApprovalPromptAndLaunchesNothing) {
  setMode("up");
  // A prompt answered with approval only after 20 s.
  const QString prompt = m_dir.filePath(QStringLiteral("osascript"));
  writeFile(prompt,
            "#!/bin/sh\n"
            "echo $$ > \"$(dirname \"$0\")/prompt.pid\"\n"
            "i=0\n"
            "while [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done\n"
            "exit 0\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto c = std::make_unique<EngineController>(
      EngineSeams{.privileges = privilegeSetupWith(std::make_shared<platform::OsascriptRunner>(prompt)),
                  .rootCommands = m_root,
                  .files = m_files});
  c->start(request());
  const QString pidFile = m_dir.filePath(QStringLiteral("prompt.pid"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(pidFile).trimmed().toInt() > 0; }, 15000)) << "the prompt shows";
  const qint32 promptPid = fileText(pidFile).trimmed().toInt();

  QElapsedTimer clock;
  clock.start();
  c.reset();  // what quitting does to the controller
  EXPECT_LT(clock.elapsed(), 10000) << "quitting waited for the prompt";
  EXPECT_FALSE(test::processExists(promptPid)) << "the prompt was ended";
  EXPECT_TRUE(startedPids().isEmpty()) << "no engine after the quit";
}

// Smart-mode clean-up runs the script only when it is a trusted root file.
struct CleanupCase {
  const char* name;
  QFile::Permissions perms;
  bool runs;  // when the tests run as root (files they write are root's)
};

class SmartCleanupCases : public EngineControllerTest, public ::testing::WithParamInterface<CleanupCase> {
 protected:
  void writeRecoveryFiles() {
    writeFile(m_files.cleanupScript, "#!/bin/sh\n", GetParam().perms);
    writeFile(m_files.gatewayFile, "192.0.2.1\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  }
  QStringList expectedCleanup() const {
    if (GetParam().runs && ::geteuid() == 0) return {QStringLiteral("sh ") + m_files.cleanupScript};
    return {};
  }
};

TEST_P(SmartCleanupCases, AfterASmartModeStop) {
  auto c = connectWith("up", testNode(), RoutingMode::smart);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  writeRecoveryFiles();
  c->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes +
                                    expectedCleanup());
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
  EXPECT_FALSE(QFile::exists(m_files.gatewayFile));
}

TEST_P(SmartCleanupCases, AfterASmartModeEngineDied) {
  setMode("up-then-die");
  auto c = makeController();
  writeRecoveryFiles();
  c->start(request(testNode(), RoutingMode::smart));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("process_exited"); }, kPassWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(m_files.gatewayFile); }, kPassWait));
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes +
                                    expectedCleanup());
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
}

TEST_P(SmartCleanupCases, AtStartUpWhenTheScriptIsThere) {
  writeRecoveryFiles();
  auto c = makeController();
  EXPECT_EQ(c->state(), EngineState::idle) << "construction returns at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(m_files.gatewayFile); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->idle(); }, 5000));
  EXPECT_EQ(m_root->commands(), expectedCleanup());
  EXPECT_FALSE(QFile::exists(m_files.cleanupScript));
}

INSTANTIATE_TEST_SUITE_P(
    Ownership, SmartCleanupCases,
    ::testing::Values(CleanupCase{"OwnerOnlyWrites", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, true},
                      CleanupCase{"GroupWritable", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup, false},
                      CleanupCase{"OthersWritable", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EngineControllerTest, NoCleanupScriptNoRecovery) {
  auto c = makeController();
  QTest::qWait(300);
  EXPECT_TRUE(m_root->commands().isEmpty());
}

TEST_F(EngineControllerTest, LinkedCleanupScriptIsNotRunAtStartUp) {
  const QString real = m_dir.filePath(QStringLiteral("real.sh"));
  writeFile(real, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QFile::link(real, m_files.cleanupScript));
  auto c = makeController();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo(m_files.cleanupScript).isSymLink(); }, 5000));
  EXPECT_TRUE(m_root->commands().isEmpty());
  EXPECT_TRUE(QFile::exists(real)) << "the link is removed, not its target";
}

// A record left by an earlier run of the app whose process is not that
// engine any more: nothing is taken back or signalled, the record is dropped,
// and the app cleans up after that engine as after one it saw die (the
// server route and the split routes; smart mode's cleanup finds no script
// here). Only when the process now under the id is an engine that holds the
// host is nothing cleaned up: all there is belongs to it.
struct StaleRecordCase {
  const char* name;
  const char* program;   // what runs under the recorded id ("" : nothing)
  bool sameStartTime;    // the record has the process's own start time
  bool holdsHost;        // the process under the id holds the host
};

class StaleRecordCases : public EngineControllerTest, public ::testing::WithParamInterface<StaleRecordCase> {};

TEST_P(StaleRecordCases, IsDroppedAndCleanedUpAfter) {
  const StaleRecordCase& c = GetParam();
  if (c.holdsHost && ::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned file names the host's engine";
  m_files.engineRecord = m_dir.filePath(QStringLiteral("engine.json"));
  QProcess process;
  if (*c.program == '\0') {
    process.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(process.waitForFinished(30000));
  } else {
    // A copy of sleep under the given name, so the system names the process so.
    const QString program = m_dir.filePath(QString::fromLatin1(c.program));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    process.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted(30000));
  }
  const auto pid = static_cast<qint32>(process.processId() > 0 ? process.processId() : 0);
  const qint32 recorded = pid > 0 ? pid : 4'000'000;  // an ended process has no id left
  const auto identity = platform::identifyProcess(recorded);
  ASSERT_EQ(identity.has_value(), *c.program != '\0');
  const quint64 startTime = identity ? identity->startTime + (c.sameStartTime ? 0 : 1) : 1;
  ASSERT_EQ(saveEngineRecord(m_files.engineRecord, EngineRecord{.pid = recorded,
                                                                .startTime = startTime,
                                                                .program = m_engine,
                                                                .serverIp = QStringLiteral("203.0.113.7"),
                                                                .mode = RoutingMode::smart,
                                                                .node = testNode()}),
            QString());
  if (c.holdsHost) {
    writeFile(m_files.hostEngineFile, QStringLiteral("%1 %2\n").arg(recorded).arg(identity->startTime).toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  }

  auto controller = makeController();
  EXPECT_EQ(controller->state(), EngineState::idle);
  EXPECT_FALSE(controller->engine());
  EXPECT_FALSE(QFile::exists(m_files.engineRecord));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->idle(); }, kPassWait));
  QTest::qWait(1500);  // room for a monitor pass, were one running
  EXPECT_EQ(controller->state(), EngineState::idle);
  EXPECT_TRUE(m_status.isEmpty()) << m_status.toStdString();
  const QStringList cleanedUp = QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes;
  EXPECT_EQ(m_root->commands().join(u'\n').toStdString(),
            (c.holdsHost ? QStringList() : cleanedUp).join(u'\n').toStdString());
  if (*c.program != '\0') {
    EXPECT_EQ(process.state(), QProcess::Running) << "it was not signalled";
    process.kill();
    process.waitForFinished(30000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, StaleRecordCases,
    ::testing::Values(StaleRecordCase{"ProcessGone", "", true, false},
                      StaleRecordCase{"AnotherProgram", "sleep", true, false},
                      StaleRecordCase{"IdReusedByALaterEngine", "quillvane-macos-later", false, false},
                      // The system keeps 15 bytes of the name: "quillvane-macos".
                      StaleRecordCase{"IdReusedByAnEngineHoldingTheHost", "quillvane-macos-later", false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Another engine holds the host (started by hand). No clean-up of the app
// deletes a route, runs the cleanup script or removes a crash-recovery file
// then: not the start-up recovery, nor the clean-up after a failed start,
// after an engine found gone, or after a recorded engine found gone at start.
// All there is belongs to the other engine.
struct BesideCase {
  const char* name;
  const char* mode;  // the app's own engine; "" : none launched
  const char* status;
  bool record;       // the app finds a record of an engine that has gone
};

class CleanUpBesideAnotherEngine : public EngineControllerTest, public ::testing::WithParamInterface<BesideCase> {};

TEST_P(CleanUpBesideAnotherEngine, TouchesNothingOfIt) {
  const BesideCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned file names the host's engine";
  // The other engine: a copy of the fake engine of its own that holds the host.
  const QString otherDir = m_dir.filePath(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(otherDir));
  const QString otherEngine = otherDir + QStringLiteral("/quillvane-macos");
  ASSERT_TRUE(QFile::copy(QStringLiteral(QV_FAKE_ENGINE_SCRIPT), otherEngine));
  QFile::setPermissions(otherEngine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  writeFile(otherDir + QStringLiteral("/mode"), "hold-host", QFile::ReadOwner | QFile::WriteOwner);
  QProcess other;
  other.start(otherEngine, {});
  ASSERT_TRUE(other.waitForStarted(30000));
  m_files.hostEngineFile = otherDir + QStringLiteral("/engine.pid");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(m_files.hostEngineFile); }, 15000));
  writeFile(m_files.cleanupScript, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  writeFile(m_files.gatewayFile, "192.0.2.1", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  if (c.record) {
    m_files.engineRecord = m_dir.filePath(QStringLiteral("engine.json"));
    ASSERT_EQ(saveEngineRecord(m_files.engineRecord, EngineRecord{.pid = 4'000'000,
                                                                  .startTime = 1,
                                                                  .program = m_engine,
                                                                  .serverIp = QStringLiteral("203.0.113.7"),
                                                                  .mode = RoutingMode::smart,
                                                                  .node = testNode()}),
              QString());
  }

  std::unique_ptr<EngineController> controller;
  if (*c.mode == '\0') {
    controller = makeController();
  } else {
    controller = connectWith(c.mode, testNode(), RoutingMode::smart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QString::fromLatin1(c.status); }, kPassWait))
        << m_status.toStdString();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->idle(); }, 15000));
  controller.reset();  // quitting, which waits for every job
  EXPECT_TRUE(m_root->commands().isEmpty()) << m_root->commands().join(u'\n').toStdString();
  EXPECT_TRUE(QFile::exists(m_files.cleanupScript));
  EXPECT_TRUE(QFile::exists(m_files.gatewayFile));
  EXPECT_EQ(other.state(), QProcess::Running);
  other.terminate();
  EXPECT_TRUE(other.waitForFinished(30000));
}

INSTANTIATE_TEST_SUITE_P(
    Cleanups, CleanUpBesideAnotherEngine,
    ::testing::Values(BesideCase{"StartUpRecovery", "", "", false},
                      BesideCase{"RecordedEngineGone", "", "", true},
                      BesideCase{"FailedStart", "fail", "connect_failed", false},
                      BesideCase{"EngineGone", "die-silently", "process_crashed", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Two apps take back one engine. One disconnects and connects again (a new
// engine that holds the host) while the other is held (its liveness test
// keeps saying the old engine runs). Let go, the held one finds its engine
// gone and deletes none of the new engine's routes.
TEST_F(EngineControllerTest, AppHeldWhileAnotherReconnectsLeavesTheNewEngineWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned file names the host's engine";
  m_files.engineRecord = m_dir.filePath(QStringLiteral("engine.json"));
  setMode("hold-host");
  {
    auto first = makeController();
    first->start(request());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state() == EngineState::connected; }, kPassWait));
  }  // the app quits; its engine goes on
  const qint32 old = startedPids().value(0).toInt();

  auto held = std::make_shared<std::atomic<bool>>(true);
  auto otherRoot = std::make_shared<test::FakeRootCommands>();
  auto a = makeController();
  auto b = std::make_unique<EngineController>(EngineSeams{
      .signalling = EngineSignalling{.terminate = {},
                                     .isRunning = [held](const platform::KnownProcess& engine) {
                                       return held->load() || platform::stillRuns(engine);
                                     },
                                     .hostEngine = {}},
      .privileges = privilegeSetupWith(m_scripts),
      .rootCommands = otherRoot,
      .files = m_files});
  b->resumeAtStart();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a->state() == EngineState::connected && b->state() == EngineState::connected; }, kPassWait));
  EXPECT_EQ(pidOf(*b), old);

  a->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  a->start(request());
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->state() == EngineState::connected; }, kPassWait));
  ASSERT_NE(pidOf(*a), old);

  held->store(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->state() == EngineState::idle && b->idle(); }, kPassWait));
  EXPECT_TRUE(otherRoot->commands().isEmpty()) << otherRoot->commands().join(u'\n').toStdString();
  EXPECT_EQ(a->state(), EngineState::connected);
  EXPECT_TRUE(QFile::exists(m_files.engineRecord)) << "the new engine's record stays";
}

// The app's own engine dies and its id goes at once to another process,
// named like the engine: the monitor finds the engine gone (and cleans up
// after it), and a Disconnect never signals that process.
struct ReusedIdCase {
  const char* name;
  bool disconnect;  // Disconnect is pressed before the monitor's next look
};

class LaunchedEngineIdReused : public EngineControllerTest, public ::testing::WithParamInterface<ReusedIdCase> {};

TEST_P(LaunchedEngineIdReused, TheOtherProcessCountsAsTheEngineGoneAndIsNeverSignalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a process a chosen id";
  auto c = connectWith("up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->state() == EngineState::connected; }, kPassWait));
  const qint32 pid = *pidOf(*c);
  const QString otherDir = m_dir.filePath(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(otherDir));
  // No event loop runs until the id is taken: the monitor has no look in
  // between. The engine's reaper reaps it on a thread of its own.
  std::optional<test::ProcessWithId> other;
  ASSERT_NO_FATAL_FAILURE(test::killAndGiveIdTo(pid, otherDir + QStringLiteral("/quillvane-macos"), other));

  if (GetParam().disconnect) {
    c->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("disconnected"); }, 15000));
  } else {
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_status == QStringLiteral("process_exited"); }, kPassWait))
        << m_status.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->idle(); }, kPassWait));
  }
  EXPECT_TRUE(other->running()) << "the other process was signalled";
  EXPECT_EQ(m_root->commands(), QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletes);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchedEngineIdReused,
                         ::testing::Values(ReusedIdCase{"MonitorLooks", false},
                                           ReusedIdCase{"DisconnectPressed", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The states in order, against an engine of the test's own (no process).
class EngineStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_controller = std::make_unique<EngineController>(m_engine->seams(
        EngineFiles{.logFile = m_dir.filePath(QStringLiteral("logs/bc.log")),
                    .pidFile = m_dir.filePath(QStringLiteral("bc.pid")),
                    .cleanupScript = m_dir.filePath(QStringLiteral("cleanup.sh")),
                    .gatewayFile = m_dir.filePath(QStringLiteral("gw.txt"))},
        m_root));
    QObject::connect(m_controller.get(), &EngineController::stateChanged,
                     [this](EngineState state) { m_states.push_back(state); });
    QObject::connect(m_controller.get(), &EngineController::statusChanged,
                     [this](const QString& key, const QString&) { m_statuses << key; });
  }

  void start() {
    m_controller->start(ConnectRequest{.engine = QStringLiteral("/nonexistent/engine"), .node = testNode(), .psk = "key"});
  }

  QTemporaryDir m_dir;
  std::shared_ptr<test::FakeEngine> m_engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
  std::unique_ptr<EngineController> m_controller;
  std::vector<EngineState> m_states;
  QStringList m_statuses;
};

TEST_F(EngineStatesTest, ConnectAndDisconnectGoThroughEveryStateInOrder) {
  EXPECT_EQ(m_controller->state(), EngineState::idle);
  EXPECT_TRUE(m_controller->idle());
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::connected; }, kPassWait));
  EXPECT_FALSE(m_controller->idle());
  ASSERT_TRUE(m_controller->engine());
  EXPECT_EQ(m_controller->engine()->pid, test::FakeEngine::kFirstPid);
  m_controller->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::idle; }, kPassWait));
  EXPECT_EQ(m_states, (std::vector<EngineState>{EngineState::preparing, EngineState::starting, EngineState::connected,
                                                EngineState::stopping, EngineState::idle}));
  EXPECT_EQ(m_statuses, (QStringList{QStringLiteral("vpn_connecting"), QStringLiteral("vpn_connected"),
                                     QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
  EXPECT_TRUE(m_controller->idle());
}

TEST_F(EngineStatesTest, StartIsIgnoredWhileAnEngineStartsOrRuns) {
  m_engine->holdPrivileges();
  start();
  start();
  m_engine->releasePrivileges();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::connected; }, kPassWait));
  start();
  QTest::qWait(300);
  EXPECT_EQ(m_engine->launches(), 1);
  EXPECT_EQ(m_controller->state(), EngineState::connected);
}

// A disconnect while the connect is still being prepared: the engine that
// connect launches afterwards is stopped at once and never shown as up.
TEST_F(EngineStatesTest, EngineLaunchedAfterADisconnectIsStopped) {
  m_engine->holdPrivileges();
  start();
  ASSERT_EQ(m_controller->state(), EngineState::preparing);
  m_controller->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::idle; }, kPassWait));
  m_engine->releasePrivileges();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->launches() == 1; }, kPassWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->idle(); }, kPassWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_root->commands().size() == 5; }, kPassWait))
      << "the split routes of the disconnect, then the launched engine's three";
  QTest::qWait(1300);  // a monitor pass, if one ran
  EXPECT_EQ(m_controller->state(), EngineState::idle);
  EXPECT_FALSE(m_controller->engine());
  EXPECT_EQ(m_statuses.last(), QStringLiteral("disconnected"));
  EXPECT_FALSE(m_engine->running(test::FakeEngine::kFirstPid)) << "it got SIGTERM";
}

// Quitting while the connect waits for the administrator: it returns without
// that approval and the connect launches nothing.
TEST_F(EngineStatesTest, QuittingWhilePreparingDoesNotWaitForTheApproval) {
  m_engine->holdPrivileges();
  start();
  ASSERT_EQ(m_controller->state(), EngineState::preparing);
  // The approval comes after 8 s unless the controller has gone by then.
  std::atomic<bool> gone = false;
  std::atomic<bool> answered = false;
  std::thread administrator([&] {
    for (int i = 0; i < 80 && !gone; ++i) std::this_thread::sleep_for(100ms);
    answered = !gone;
    m_engine->releasePrivileges();
  });
  m_controller.reset();
  gone = true;
  const bool answeredBeforeTheQuitEnded = answered;
  administrator.join();
  EXPECT_FALSE(answeredBeforeTheQuitEnded) << "quitting waited for the approval";
  QTest::qWait(300);
  EXPECT_EQ(m_engine->launches(), 0);
}

// Quitting while a connect waits for a stop in flight waits for that stop's
// route deletions only; the connect launches nothing.
TEST_F(EngineStatesTest, QuittingWhileAConnectWaitsForAStopLaunchesNothing) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::connected; }, kPassWait));
  m_root->hold();
  m_controller->stop();
  start();
  ASSERT_EQ(m_controller->state(), EngineState::preparing);
  std::thread routes([&] {
    std::this_thread::sleep_for(1500ms);
    m_root->release();
  });
  m_controller.reset();
  routes.join();
  EXPECT_EQ(m_root->commands().size(), 3) << "the stop in flight finished its route deletions";
  EXPECT_EQ(m_engine->launches(), 1) << "no engine after the quit";
}

// A disconnect while a connect is being prepared, then Connect again: the
// second start is refused while the first connect's job still runs, so one
// start never leaves two engines whose stops delete each other's routes.
TEST_F(EngineStatesTest, StartIsRefusedWhileAnEarlierConnectJobRuns) {
  m_engine->holdPrivileges();
  start();
  m_controller->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::idle; }, kPassWait));
  start();
  EXPECT_EQ(m_controller->state(), EngineState::idle) << "refused";
  m_engine->releasePrivileges();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->launches() >= 1 && m_root->commands().size() >= 5; }, kPassWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->idle(); }, kPassWait));
  QTest::qWait(1300);  // room for a second launch and a monitor pass
  EXPECT_EQ(m_engine->launches(), 1);
  EXPECT_EQ(m_controller->state(), EngineState::idle);
  EXPECT_FALSE(m_controller->engine());

  // Once that job has ended, a connect works again.
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->state() == EngineState::connected; }, kPassWait));
  EXPECT_EQ(m_engine->launches(), 2);
}

}  // namespace
}  // namespace quillvane::app
