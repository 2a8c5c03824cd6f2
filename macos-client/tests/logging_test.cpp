/*
 * Tests the logging module at three levels. format_line and format_timestamp build one line from a
 * time, level, target, message and colour flag. Filter::parse turns a QUILLVANE_LOG value into a
 * per-level, per-target decision. At the top, settings_from builds a logger from an environment
 * lookup whose clock and sink tests can override, and install applies it. Every test that installs
 * its own logger installs one from the process environment afterwards, so later tests get the
 * default again.
 */
#include "log/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "log/log_line.hpp"

namespace quillvane::engine::log {
namespace {

using namespace std::chrono;

// 2026-12-13T09:20:00.123456789Z
const system_clock::time_point kFixedTime =
    system_clock::time_point(duration_cast<system_clock::duration>(seconds(1797153600) + nanoseconds(123456789)));

TEST(LogLine, PlainLayout) {
  // The level is right-aligned to five characters (" INFO", "DEBUG"), and 123456789 ns appear as
  // six digits, 123456.
  EXPECT_EQ(format_line(kFixedTime, Level::Info, "quillvane_macos", "TCP 连接到 203.0.113.7:443", false),
            "2026-12-13T09:20:00.123456Z  INFO quillvane_macos: TCP 连接到 203.0.113.7:443\n");
  EXPECT_EQ(format_line(kFixedTime, Level::Debug, "quillvane_macos::dns_proxy", "q", false),
            "2026-12-13T09:20:00.123456Z DEBUG quillvane_macos::dns_proxy: q\n");
}

TEST(LogLine, ColouredLayoutForEveryLevel) {
  struct Case {
    Level level;
    std::string word;
  };
  // Each level has its own colour and stays padded to five characters inside it. The timestamp,
  // the target and the colon are each dimmed and reset separately.
  for (const auto& [level, word] : std::vector<Case>{{Level::Error, "\x1b[31mERROR"},
                                                     {Level::Warn, "\x1b[33m WARN"},
                                                     {Level::Info, "\x1b[32m INFO"},
                                                     {Level::Debug, "\x1b[34mDEBUG"},
                                                     {Level::Trace, "\x1b[35mTRACE"}}) {
    EXPECT_EQ(format_line(kFixedTime, level, "quillvane_macos::dns", "DNS 已切换", true),
              "\x1b[2m2026-12-13T09:20:00.123456Z\x1b[0m " + word +
                  "\x1b[0m \x1b[2mquillvane_macos::dns\x1b[0m\x1b[2m:\x1b[0m DNS 已切换\n");
  }
}

TEST(LogLine, TunnelUpMarkerStaysWholeInColouredLine) {
  // The marker must stay whole, with no escape code inside it, because callers search the output
  // for that text.
  const std::string line = format_line(kFixedTime, Level::Info, "quillvane_macos", "VPN 隧道已启动，按 Ctrl+C 断开", true);
  EXPECT_NE(line.find("VPN 隧道已启动"), std::string::npos);
  EXPECT_NE(line.find("\x1b[0m VPN 隧道已启动，按 Ctrl+C 断开\n"), std::string::npos);
}

TEST(LogLine, TimestampTruncatesToMicrosecondsAndPads) {
  // The epoch gives six zero digits; 999999999 ns is truncated to .999999, not rounded up into the
  // next second.
  EXPECT_EQ(format_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
  const auto t = system_clock::time_point(duration_cast<system_clock::duration>(seconds(1709251199) + nanoseconds(999999999)));
  EXPECT_EQ(format_timestamp(t), "2024-02-29T23:59:59.999999Z");
}

TEST(LogFilter, Directives) {
  struct Case {
    std::optional<std::string> value;
    Level level;
    std::string target;
    bool shown;
  };
  const std::string main = "quillvane_macos", proxy = "quillvane_macos::dns_proxy", dns = "quillvane_macos::dns";
  // These cases show the rules. Unset means Info for the main target. Level words ignore case and
  // surrounding spaces. Values such as "verbose", "x=loud" and "=debug" leave Info shown and Debug
  // hidden. "", "," and "off" hide even Error. A target directive also covers targets below it
  // after "::", but not names that only share a prefix (dns versus dns_proxy). With only target
  // directives, unlisted targets are hidden. A later directive for the same target wins.
  const std::vector<Case> cases{
      {std::nullopt, Level::Info, main, true},   {std::nullopt, Level::Debug, proxy, false},
      {"debug", Level::Debug, proxy, true},      {"DEBUG", Level::Debug, proxy, true},
      {"debug", Level::Trace, proxy, false},     {"trace", Level::Trace, main, true},
      {"warn", Level::Info, main, false},        {"warn", Level::Warn, main, true},
      {"error", Level::Warn, main, false},       {"off", Level::Error, main, false},
      {"verbose", Level::Info, main, true},      {"verbose", Level::Debug, main, false},
      {"debug,x=loud", Level::Debug, main, false}, {"=debug", Level::Info, main, true},
      {"", Level::Error, main, false},           {",", Level::Error, main, false},
      {" debug , ", Level::Debug, main, true},
      {"warn,quillvane_macos::dns_proxy=debug", Level::Debug, proxy, true},
      {"warn,quillvane_macos::dns_proxy=debug", Level::Info, main, false},
      {"quillvane_macos=debug", Level::Debug, proxy, true},
      {"quillvane_macos=debug", Level::Info, "openssl", false},
      {"quillvane_macos::dns=debug", Level::Debug, dns, true},
      {"quillvane_macos::dns=debug", Level::Debug, proxy, false},
      {"debug,quillvane_macos::dns_proxy=off", Level::Error, proxy, false},
      {"debug,quillvane_macos::dns_proxy=off", Level::Debug, dns, true},
      {"quillvane_macos=info,quillvane_macos=debug", Level::Debug, main, true},
  };
  for (const auto& c : cases) {
    // The view points into the case's string, which outlives the parse and the check.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(Filter::parse(value).allows(c.level, c.target), c.shown)
        << "QUILLVANE_LOG=" << c.value.value_or("(unset)") << " " << padded_name(c.level) << " " << c.target;
  }
}

// Installs a logger that writes into a string with a fixed clock, as the
// engine would from the given environment.
struct InstalledLogger {
  // Shared, so the sink lambda stored in the installed settings keeps the buffer alive as long as
  // it does.
  std::shared_ptr<std::string> out = std::make_shared<std::string>();
  explicit InstalledLogger(const std::map<std::string, std::string>& vars) {
    // Looks names up in the given map instead of the real environment, so the test does not depend
    // on this process's variables.
    Settings setup = settings_from([vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    setup.clock = [] { return kFixedTime; };
    setup.sink = [out = out](std::string_view line) { out->append(line); };
    install(std::move(setup));
  }
  ~InstalledLogger() { install(settings_from(process_environment())); }
};

TEST(Logger, ColourAndFilterFromEnvironment) {
  {
    // NO_COLOR set to "1" gives plain lines, and debug shows the dns_proxy line.
    InstalledLogger logger({{"QUILLVANE_LOG", "debug"}, {"NO_COLOR", "1"}});
    info(target::kMain, "TCP 连接到 {}", "203.0.113.7:443");
    debug(target::kDnsProxy, "{} -> {}", "example.com", "direct");
    EXPECT_EQ(*logger.out,
              "2026-12-13T09:20:00.123456Z  INFO quillvane_macos: TCP 连接到 203.0.113.7:443\n"
              "2026-12-13T09:20:00.123456Z DEBUG quillvane_macos::dns_proxy: example.com -> direct\n");
  }
  // NO_COLOR absent, or present but empty, both give colour, and the default level hides the debug
  // line.
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{{}, {{"NO_COLOR", ""}}}) {
    InstalledLogger logger(vars);
    warn(target::kDns, "DNS 自动配置失败");
    debug(target::kDnsProxy, "hidden at the default level");
    EXPECT_EQ(*logger.out,
              "\x1b[2m2026-12-13T09:20:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[2mquillvane_macos::dns\x1b[0m\x1b[2m:\x1b[0m DNS 自动配置失败\n");
  }
  {
    // An empty QUILLVANE_LOG hides even warnings, unlike an unset one.
    InstalledLogger logger(std::map<std::string, std::string>{{"QUILLVANE_LOG", ""}});
    warn(target::kMain, "nothing passes");
    EXPECT_EQ(*logger.out, "");
  }
}

TEST(Logger, CaptureSeesEventsTheFilterHides) {
  InstalledLogger logger({{"QUILLVANE_LOG", "warn"}, {"NO_COLOR", "1"}});
  // The capture records every event, including the Info one the warn filter keeps out of the sink.
  ScopedCapture capture;
  info(target::kSmart, "智能模式 {}", 1);
  warn(target::kSmart, "写入失败");
  EXPECT_EQ(capture.records(), (std::vector<Record>{{Level::Info, "quillvane_macos::smart", "智能模式 1"},
                                                    {Level::Warn, "quillvane_macos::smart", "写入失败"}}));
  EXPECT_EQ(*logger.out, "2026-12-13T09:20:00.123456Z  WARN quillvane_macos::smart: 写入失败\n");
}

// Lines written concurrently to standard output arrive whole, one per write.
TEST(Logger, ConcurrentLinesOnStandardOutputNeverInterleave) {
  const std::string path = "/tmp/quillvane-log-test-" + std::to_string(::getpid()) + ".log";
  // Pending stdout bytes are flushed before the redirect so they are not written into the file;
  // the duplicate keeps the original stdout for restoring.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  ::dup2(::fileno(file), STDOUT_FILENO);
  {
    // An empty lookup gives the default filter, under which Info passes; colour is forced so every
    // line must start with the dim escape.
    Settings setup = settings_from([](const char*) { return std::optional<std::string>(); });
    setup.colour = true;
    install(std::move(setup));
    // 8 threads each write 200 lines carrying this payload, so any split write would show as a
    // broken line.
    const std::string payload(3000, 'x');  // longer than a stdio buffer line
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &payload] {
        for (int i = 0; i < 200; ++i) info(target::kTunnel, "thread {} line {} {}", t, i, payload);
      });
    }
    for (auto& th : threads) th.join();
    install(settings_from(process_environment()));
  }
  // Flushed before stdout is pointed back, so buffered output still reaches the file.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::fclose(file);

  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // A line that starts with the escape and ends with the whole payload, plus a total of exactly
    // 1600 lines, rules out interleaved writes.
    EXPECT_TRUE(line.starts_with("\x1b[2m")) << line.substr(0, 60);
    EXPECT_TRUE(line.ends_with(std::string(3000, 'x'))) << line.substr(0, 60);
  }
  EXPECT_EQ(count, 8 * 200);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quillvane::engine::log
