// The stop task's route deletions: they run as root through a password-free
// rule that allows any `route delete`, so only an address literal from the
// service may become the server route's destination. And none of its steps
// runs while an engine other than the one it cleans up after holds the host.
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "../support/FakeRootCommands.hpp"
#include "model/engine/EngineCleanup.hpp"

namespace quillvane::app {
namespace {

QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { g_messages << message; }

const QStringList kSplitRouteDeletions{QStringLiteral("route delete -net 0.0.0.0/1"),
                                       QStringLiteral("route delete -net 128.0.0.0/1")};

TEST(EngineCleanup, OnlyAnAddressLiteralBecomesTheServerRouteToDelete) {
  struct Case {
    const char* host;
    bool deleted;
  };
  const Case cases[] = {
      {"203.0.113.7", true},
      {"2001:db8::7", true},
      {"0.0.0.0/0", false},
      {"default", false},
      {"-net", false},
      {"node.example.test", false},
      {"203.0.113.7 -net 0.0.0.0/0", false},
      {"203.0.113", false},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EngineFiles files = EngineFiles::standard();
  files.cleanupScript = dir.filePath(QStringLiteral("cleanup.sh"));
  files.gatewayFile = dir.filePath(QStringLiteral("gw.txt"));
  const EngineSignalling signalling{.terminate = [](const platform::KnownProcess&) { return 0; },
                                    .isRunning = [](const platform::KnownProcess&) { return false; },
                                    .hostEngine = [] { return std::nullopt; }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    test::FakeRootCommands commands;
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    runStopTask(StopRequest{.engine = std::nullopt, .serverIp = QString::fromUtf8(c.host), .mode = RoutingMode::safe},
                commands, files, signalling);
    qInstallMessageHandler(previous);
    const QStringList expected =
        c.deleted ? QStringList{QStringLiteral("route delete ") + QString::fromUtf8(c.host)} + kSplitRouteDeletions
                  : kSplitRouteDeletions;
    EXPECT_EQ(commands.commands().join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    if (!c.deleted) {
      ASSERT_EQ(g_messages.size(), 1) << g_messages.join(u'\n').toStdString();
      EXPECT_TRUE(g_messages.first().contains(QString::fromUtf8(c.host))) << g_messages.first().toStdString();
    }
  }
}

// The engine holding the host, against the engine a smart-mode stop cleans up
// after: only that engine itself (same id and start time; it ignored SIGTERM
// or its teardown outlasts the wait) lets the steps run. Every skipped step
// says so on standard error.
TEST(EngineCleanup, NoStepRunsWhileAnotherEngineHoldsTheHost) {
  const platform::KnownProcess stopped{.pid = 4100, .startTime = 77, .program = QStringLiteral("/x/quillvane-macos")};
  struct Case {
    const char* name;
    std::optional<platform::KnownProcess> holder;
    std::optional<platform::KnownProcess> cleansUpAfter;
    bool runs;
  };
  const Case cases[] = {
      {"no engine holds the host", std::nullopt, stopped, true},
      {"the stopped engine still holds it", stopped, stopped, true},
      {"a later process with its id", platform::KnownProcess{.pid = 4100, .startTime = 78, .program = {}}, stopped,
       false},
      {"another engine", platform::KnownProcess{.pid = 4200, .startTime = 77, .program = {}}, stopped, false},
      {"any engine, after an engine that has gone", platform::KnownProcess{.pid = 4100, .startTime = 77, .program = {}},
       std::nullopt, false},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EngineFiles files = EngineFiles::standard();
  files.cleanupScript = dir.filePath(QStringLiteral("cleanup.sh"));
  files.gatewayFile = dir.filePath(QStringLiteral("gw.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile(files.gatewayFile).open(QIODevice::WriteOnly);
    const EngineSignalling signalling{.terminate = [](const platform::KnownProcess&) { return 0; },
                                      .isRunning = [](const platform::KnownProcess&) { return false; },
                                      .hostEngine = [&c] { return c.holder; }};
    test::FakeRootCommands commands;
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    runStopTask(
        StopRequest{.engine = c.cleansUpAfter, .serverIp = QStringLiteral("203.0.113.7"), .mode = RoutingMode::smart},
        commands, files, signalling);
    qInstallMessageHandler(previous);
    if (c.runs) {
      const QStringList all = QStringList{QStringLiteral("route delete 203.0.113.7")} + kSplitRouteDeletions;
      EXPECT_EQ(commands.commands().join(u'\n').toStdString(), all.join(u'\n').toStdString());
      EXPECT_FALSE(QFile::exists(files.gatewayFile)) << "the smart-mode cleanup ran";
      EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join(u'\n').toStdString();
    } else {
      EXPECT_TRUE(commands.commands().isEmpty()) << commands.commands().join(u'\n').toStdString();
      EXPECT_TRUE(QFile::exists(files.gatewayFile)) << "the smart-mode cleanup was skipped";
      EXPECT_EQ(g_messages.size(), 4) << "one line per skipped step: " << g_messages.join(u'\n').toStdString();
    }
  }
}

// The check comes right before each step, not once: an engine that takes the
// host while a clean-up runs keeps every route and file from then on.
TEST(EngineCleanup, AnEngineTakingTheHostMidwayKeepsWhatFollows) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EngineFiles files = EngineFiles::standard();
  files.cleanupScript = dir.filePath(QStringLiteral("cleanup.sh"));
  files.gatewayFile = dir.filePath(QStringLiteral("gw.txt"));
  QFile(files.gatewayFile).open(QIODevice::WriteOnly);
  std::atomic<bool> taken = false;
  const EngineSignalling signalling{
      .terminate = [](const platform::KnownProcess&) { return 0; },
      .isRunning = [](const platform::KnownProcess&) { return false; },
      .hostEngine = [&taken]() -> std::optional<platform::KnownProcess> {
        if (!taken) return std::nullopt;
        return platform::KnownProcess{.pid = 4200, .startTime = 5, .program = QStringLiteral("quillvane-macos")};
      }};
  test::FakeRootCommands commands;
  commands.setAfterEach([&taken] { taken = true; });  // a new engine starts after the first deletion
  const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
  runStopTask(
      StopRequest{.engine = std::nullopt, .serverIp = QStringLiteral("203.0.113.7"), .mode = RoutingMode::smart},
      commands, files, signalling);
  qInstallMessageHandler(previous);
  EXPECT_EQ(commands.commands(), QStringList{QStringLiteral("route delete 203.0.113.7")});
  EXPECT_TRUE(QFile::exists(files.gatewayFile));
}

}  // namespace
}  // namespace quillvane::app
