// The engine log: marker rules, creation that never follows a link, and
// reading that ignores files that are not the user's own.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/ScopedEnvironment.hpp"
#include "model/engine/EngineCommandLine.hpp"
#include "model/engine/EngineFiles.hpp"
#include "model/engine/EngineLog.hpp"

namespace quillvane::app {
namespace {

struct VerdictCase {
  const char* text;
  EngineLogVerdict verdict;
};

TEST(EngineLog, TunnelUpMarkerIsTestedBeforeTheHostHeldAndFailureMarkers) {
  const VerdictCase cases[] = {
      {"", EngineLogVerdict::nothing},
      {"INFO 正在连接\n", EngineLogVerdict::nothing},
      {"INFO VPN 隧道已启动\n", EngineLogVerdict::tunnelUp},
      {"WARN 刷新失败（可忽略）\nINFO VPN 隧道已启动\n", EngineLogVerdict::tunnelUp},
      {"Error: TLS 握手失败\n", EngineLogVerdict::startFailed},
      {"route: writing to routing socket: error\n", EngineLogVerdict::startFailed},
      {"ERROR in capitals is not a marker\n", EngineLogVerdict::nothing},
      {"WARN 失败\n", EngineLogVerdict::startFailed},
      // Another engine holds the host: this one ended having changed nothing.
      {"Error: 另一个 quillvane-macos 正在接管本机的路由和 DNS\n", EngineLogVerdict::hostHeld},
  };
  for (const VerdictCase& c : cases) {
    EXPECT_EQ(examineEngineLog(QString::fromUtf8(c.text)), c.verdict) << c.text;
  }
}

// The DNS proxy's warning that one query of some program went unanswered
// says nothing of the start: its lines are left out of the judgement, plain
// or coloured, whatever the query was. Every other line still counts,
// another warning of the proxy's and the engine's own failures included.
TEST(EngineLog, TheProxysForwardWarningNeverCountsAsAFailedStart) {
  const char* plain = "2026-12-15T10:00:05.123456Z  WARN quillvane_macos::dns_proxy: ";
  const char* coloured =
      "\x1b[2m2026-12-15T10:00:05.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
      "\x1b[2mquillvane_macos::dns_proxy\x1b[0m\x1b[2m:\x1b[0m ";
  const auto line = [](const char* head, const char* message) { return std::string(head) + message + "\n"; };
  const std::string lost = "DNS 转发失败（lost.example.com → 8.8.8.8:53）: DNS 超时";
  const std::string refused = "DNS 转发失败（error.example → 114.114.114.114:53）: Connection refused error";
  const std::string start = "2026-12-15T10:00:00.000001Z  INFO quillvane_macos: 正在连接服务器\n";
  struct Case {
    const char* what;
    std::string text;
    EngineLogVerdict verdict;
  };
  const Case cases[] = {
      {"one lost query", start + line(plain, lost.c_str()), EngineLogVerdict::nothing},
      {"coloured", start + line(coloured, lost.c_str()), EngineLogVerdict::nothing},
      {"markers in the query and the error", start + line(plain, refused.c_str()) + line(coloured, refused.c_str()),
       EngineLogVerdict::nothing},
      {"then the tunnel-up line", start + line(plain, lost.c_str()) + "2026-12-15T10:00:09Z  INFO quillvane_macos: VPN 隧道已启动\n",
       EngineLogVerdict::tunnelUp},
      {"then the engine's fatal report", start + line(plain, lost.c_str()) + "Error: 切换系统 DNS 失败\n",
       EngineLogVerdict::startFailed},
      {"then another engine's refusal",
       start + line(plain, lost.c_str()) + "Error: 另一个 quillvane-macos 正在接管本机的路由和 DNS\n",
       EngineLogVerdict::hostHeld},
      {"another warning of the engine's", start + line(plain, lost.c_str()) +
           "2026-12-15T10:00:06Z  WARN quillvane_macos::dns: 刷新 DNS 缓存失败（可忽略）: exit 1\n",
       EngineLogVerdict::startFailed},
      {"the text under another module",
       start + "2026-12-15T10:00:06Z  WARN quillvane_macos::routes: DNS 转发失败（x → y）: z\n",
       EngineLogVerdict::startFailed},
      {"the text at another level",
       start + "2026-12-15T10:00:06Z ERROR quillvane_macos::dns_proxy: DNS 转发失败（x → y）: z\n",
       EngineLogVerdict::startFailed},
      {"the text inside a tool's output", start + "route: DNS 转发失败（x → y）: z\n", EngineLogVerdict::startFailed},
      {"the text after the start of a line", start + "route: 2026-12-15T10:00:06Z  WARN quillvane_macos::dns_proxy: "
                                                      "DNS 转发失败（x → y）: z\n",
       EngineLogVerdict::startFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(examineEngineLog(QString::fromStdString(c.text)), c.verdict) << c.what << ":\n" << c.text;
  }
}

// An engine line as the engine writes it, plain or coloured.
std::string engineLine(const char* level, const char* target, const std::string& message, bool coloured) {
  const std::string stamp = "2026-12-15T10:00:05.123456Z";
  if (!coloured) return stamp + " " + level + " " + target + ": " + message + "\n";
  const char* colour = std::string(level) == "TRACE" ? "\x1b[35m" : "\x1b[34m";
  return "\x1b[2m" + stamp + "\x1b[0m " + colour + level + "\x1b[0m \x1b[2m" + target + "\x1b[0m\x1b[2m:\x1b[0m " +
         message + "\n";
}

// With the log raised to debug, the proxy logs the name of every query that
// some program makes, and a name may hold any text, the markers included.
// Lines at DEBUG and TRACE level, whatever their module, say nothing of the
// start: left out of the judgement, plain or coloured, complete or still
// being written. Every line after them is judged as ever, and so is every
// line that only looks like one of them.
TEST(EngineLog, DebugAndTraceLinesNeverCountInTheStartsJudgement) {
  struct Dropped {
    const char* what;
    const char* level;
    const char* target;
    const char* message;
  };
  const Dropped dropped[] = {
      {"a proxied name holding 失败", "DEBUG", "quillvane_macos::dns_proxy", "DNS proxy:  失败.x"},
      {"a direct name holding error", "DEBUG", "quillvane_macos::dns_proxy", "DNS direct: error.x"},
      {"a name holding Error and error", "DEBUG", "quillvane_macos::dns_proxy", "DNS proxy:  Error.error.com"},
      {"a name holding the tunnel-up text", "DEBUG", "quillvane_macos::dns_proxy", "DNS proxy:  VPN 隧道已启动.x"},
      {"a name holding the host-held text", "DEBUG", "quillvane_macos::dns_proxy",
       "DNS proxy:  另一个 quillvane-macos 正在接管本机的路由和 DNS"},
      {"a trace line of another module", "TRACE", "tls::client", "handshake error: 失败"},
  };
  const std::string start = "2026-12-15T10:00:00.000001Z  INFO quillvane_macos: 正在连接服务器\n";
  struct Next {
    const char* what;
    std::string text;
    EngineLogVerdict verdict;
  };
  const Next nexts[] = {
      {"nothing more", "", EngineLogVerdict::nothing},
      {"the tunnel-up line", "2026-12-15T10:00:09.000001Z  INFO quillvane_macos: VPN 隧道已启动\n",
       EngineLogVerdict::tunnelUp},
      {"a warning of the engine's",
       "2026-12-15T10:00:06.000001Z  WARN quillvane_macos::dns: 刷新 DNS 缓存失败（可忽略）: exit 1\n",
       EngineLogVerdict::startFailed},
      {"the engine's fatal report", "Error: 切换系统 DNS 失败\n", EngineLogVerdict::startFailed},
      {"another engine's refusal", "Error: 另一个 quillvane-macos 正在接管本机的路由和 DNS\n",
       EngineLogVerdict::hostHeld},
      {"a tool's output", "route: writing to routing socket: error\n", EngineLogVerdict::startFailed},
  };
  for (const bool coloured : {false, true}) {
    for (const Dropped& d : dropped) {
      const std::string line = engineLine(d.level, d.target, d.message, coloured);
      for (const Next& n : nexts) {
        const std::string text = start + line + n.text;
        EXPECT_EQ(examineEngineLog(QString::fromStdString(text)), n.verdict)
            << d.what << (coloured ? ", coloured" : "") << ", then " << n.what << ":\n" << text;
      }
      // The last line, its line feed not yet written.
      const std::string unfinished = start + line.substr(0, line.size() - 1);
      EXPECT_EQ(examineEngineLog(QString::fromStdString(unfinished)), EngineLogVerdict::nothing)
          << d.what << (coloured ? ", coloured" : "") << ", unfinished";
    }
  }
  // Only an engine line is left out: the level must stand where the engine
  // puts it, after a time stamp of the engine's shape.
  struct Lookalike {
    const char* what;
    const char* text;
    EngineLogVerdict verdict;
  };
  const Lookalike lookalikes[] = {
      {"an INFO line that says DEBUG", "2026-12-15T10:00:05.123456Z  INFO quillvane_macos: DEBUG 失败\n",
       EngineLogVerdict::startFailed},
      {"a tool's output holding a debug line",
       "route: 2026-12-15T10:00:05.123456Z DEBUG quillvane_macos::dns_proxy: DNS proxy:  error.x\n",
       EngineLogVerdict::startFailed},
      {"a stamp without microseconds",
       "2026-12-15T10:00:05Z DEBUG quillvane_macos::dns_proxy: DNS proxy:  error.x\n", EngineLogVerdict::startFailed},
      {"a stamp without its zone", "2026-12-15T10:00:05.123456 DEBUG x: error\n", EngineLogVerdict::startFailed},
      {"no target", "2026-12-15T10:00:05.123456Z DEBUG error\n", EngineLogVerdict::startFailed},
      {"the level in lower case", "2026-12-15T10:00:05.123456Z debug x: error\n", EngineLogVerdict::startFailed},
      {"the fatal report", "Error: DEBUG\n", EngineLogVerdict::startFailed},
  };
  for (const Lookalike& c : lookalikes) {
    EXPECT_EQ(examineEngineLog(QString::fromUtf8(c.text)), c.verdict) << c.what << ":\n" << c.text;
  }
}

TEST(EngineLog, CreationReplacesALinkWithAPrivateFileAndLeavesTheTargetAlone) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("target"));
  const QString log = dir.filePath(QStringLiteral("bc.log"));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("precious");
  file.close();
  ASSERT_TRUE(QFile::link(target, log));

  const EngineLogFile created = createEngineLog(log);
  const int fd = created.fd;
  ASSERT_GE(fd, 0) << created.error.toStdString();
  ASSERT_EQ(::write(fd, "line\n", 5), 5);
  ::close(fd);
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readEngineLog(log), QStringLiteral("line\n"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("precious"));
}

TEST(EngineLog, ReadingIgnoresLinksAndMissingFiles) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("target"));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("VPN 隧道已启动");
  file.close();
  const QString link = dir.filePath(QStringLiteral("bc.log"));
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_EQ(readEngineLog(link), QString());
  EXPECT_EQ(readEngineLog(dir.filePath(QStringLiteral("missing"))), QString());
}

TEST(EngineLog, ReadingIgnoresAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("bc.log"));
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("VPN 隧道已启动");
  file.close();
  ASSERT_EQ(::chown(QFile::encodeName(log).constData(), 65534, 65534), 0);
  EXPECT_EQ(readEngineLog(log), QString());
}

#if defined(__linux__)
// The engine log and the record of the engine live in the user's state
// directory, which outlives the session (the runtime directory goes at a
// logout) and is never a fixed name in a directory others may write.
TEST(EngineFiles, StandardFilesAreInTheUsersStateDirectory) {
  const test::ScopedEnvironment env({{"XDG_RUNTIME_DIR", QByteArray("/run/user/4242")}, {"HOME", QByteArray("/home/ann")}});
  const QString byDefault = QStringLiteral("/home/ann/.local/state/quillvane");
  struct Case {
    std::optional<QByteArray> stateHome;
    QString dir;
  };
  const Case cases[] = {
      {QByteArray("/home/ann/.state"), QStringLiteral("/home/ann/.state/quillvane")},
      {QByteArray("/home/ann/.state/"), QStringLiteral("/home/ann/.state/quillvane")},
      {QByteArray("relative/dir"), byDefault},
      {QByteArray(), byDefault},
      {std::nullopt, byDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateHome.value_or("(unset)").toStdString());
    const test::ScopedEnvironment stateHome({{"XDG_STATE_HOME", c.stateHome}});
    const EngineFiles files = EngineFiles::standard();
    EXPECT_EQ(files.logFile.toStdString(), (c.dir + QStringLiteral("/bc.log")).toStdString());
    EXPECT_EQ(files.engineRecord.toStdString(), (c.dir + QStringLiteral("/engine.json")).toStdString());
  }
}
#endif

TEST(EngineCommandLine, ServerTextAndRouteDestination) {
  NodeInfo node;
  node.host = QStringLiteral("203.0.113.7");
  node.port = 443;
  EXPECT_EQ(engineServerText(node), QStringLiteral("203.0.113.7:443"));
  EXPECT_EQ(serverIpText(QStringLiteral("203.0.113.7:443")), QStringLiteral("203.0.113.7"));
  EXPECT_EQ(serverIpText(QStringLiteral("node.example.invalid")), QStringLiteral("node.example.invalid"));
  EXPECT_EQ(engineArguments(QStringLiteral("203.0.113.7:443"), QStringLiteral("203.0.113.7"), RoutingMode::safe),
            (QStringList{"--server-addr", "203.0.113.7:443", "--sni", "203.0.113.7", "--route-all"}));
}

}  // namespace
}  // namespace quillvane::app
