// The stop task's route deletions: they run as root through a password-free
// rule that allows any `route delete`, so only an address literal from the
// service may become the server route's destination.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
  const EngineSignalling signalling{.terminate = [](qint32) { return 0; }, .isRunning = [](qint32) { return false; }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    test::FakeRootCommands commands;
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    runStopTask(StopRequest{.pid = std::nullopt, .serverIp = QString::fromUtf8(c.host), .mode = RoutingMode::safe},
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

}  // namespace
}  // namespace quillvane::app
