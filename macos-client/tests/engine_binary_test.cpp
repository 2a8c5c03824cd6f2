// The real quillvane-macos run as a child process: exit statuses, help,
// parser errors and abort messages as a caller (the app, a script) sees them.
#include <gtest/gtest.h>
#include <quillvane/build_config.hpp>

#include <cstdlib>

#include "child_process.hpp"

namespace {

using quillvane::testing::ChildResult;
using quillvane::testing::run_child;

// The caller's env arrives by value so it can be extended with a fixed PATH and any sanitizer
// settings before run_child gets the list; the caller's own entries come first.
ChildResult engine(const std::vector<std::string>& args, std::vector<std::string> env = {},
                   const quillvane::testing::ChildLimits& limits = {}) {
  env.push_back("PATH=/usr/bin:/bin");
  // Sanitizer builds pass their settings on to the engine.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // A variable unset in the test's environment makes getenv return null and is skipped, so a
    // plain build passes on nothing extra.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return run_child(QV_ENGINE_BINARY, args, env, limits);
}

// Help output and every parser error message must contain this exact line, so both tests build
// their expected text from it.
constexpr const char* kUsage = "Usage: quillvane-macos [OPTIONS] --psk <PSK>";

TEST(EngineBinary, HelpExitsZeroWithTheHelpAndNoLogLine) {
  for (const auto& flag : {"--help", "-h"}) {
    // The key and a trace log filter are set on purpose: help must still print nothing on standard
    // error and must not show the key's value.
    ChildResult r = engine({flag}, {"BRINDLECAP_PSK=5ec7e7", "QUILLVANE_LOG=trace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The defaults come from build_config, so the expected text follows whatever server address
    // and SNI the build was configured with.
    EXPECT_EQ(r.out, std::string("Quillvane VPN macOS 客户端（需要 sudo）\n\n") + kUsage +
                         "\n\nOptions:\n"
                         "      --server-addr <SERVER_ADDR>  服务端地址（支持 IP:端口 或 域名:端口） [default: " +
                         quillvane::build::kDefaultServerAddr +
                         "]\n"
                         "      --sni <SNI>                  SNI 主机名（TLS 伪装域名，与服务端保持一致） [default: " +
                         quillvane::build::kDefaultServerName +
                         "]\n"
                         "      --psk <PSK>                  预共享密钥（十六进制字符串） [env: BRINDLECAP_PSK]\n"
                         "      --mtu <MTU>                  TUN MTU（留 Quillvane+TLS 帧头余量） [default: 1300]\n"
                         "      --route-all                  接管全局路由：把所有 IPv4 流量导入 VPN（安全模式，需要 sudo）\n"
                         "      --smart                      智能路由：全局路由 + CN CIDR 直连覆盖（智能模式，需要 sudo）\n"
                         "  -h, --help                       Print help\n");
    // The help may name the variable the key comes from, but never the value taken from it.
    EXPECT_EQ(r.out.find("5ec7e7"), std::string::npos);
  }
}

TEST(EngineBinary, EveryParserErrorClassExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string problem;
  };
  // This supplies the required key through the environment, so each case fails for its own reason;
  // the first case leaves it out to get the missing-argument error.
  const std::vector<std::string> key{"BRINDLECAP_PSK=00"};
  // The last case passes bytes that are not valid UTF-8 as an argument value.
  for (const auto& c : std::vector<Case>{
           {{}, {}, "the following required argument was not provided: --psk <PSK>"},
           {{"--version"}, key, "unexpected argument '--version' found"},
           {{"--sni"}, key, "a value is required for '--sni <SNI>' but none was supplied"},
           {{"--mtu", "big"}, key, "invalid value 'big' for '--mtu <MTU>': not a whole number in the signed 32-bit range"},
           {{"--route-all", "--route-all"}, key, "the argument '--route-all' cannot be used multiple times"},
           {{"--server-addr", "\xc0\xaf"}, key, "invalid UTF-8 was detected in one or more arguments"},
       }) {
    ChildResult r = engine(c.args, c.env);
    EXPECT_EQ(r.status, 2) << c.problem;
    EXPECT_EQ(r.out, "") << c.problem;
    // Standard error must match exactly: "error: ", the problem, the usage line and the hint, with
    // nothing before or after.
    EXPECT_EQ(r.err, "error: " + c.problem + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n");
  }
}

// The engine starts and goes on to the node (a loopback port where nothing
// listens, so nothing leaves the machine).
constexpr const char* kRefused = "Error: TCP 连接失败: 127.0.0.1:1\n\nCaused by:\n    Connection refused\n";

TEST(EngineBinary, KeyFromEnvironmentOrCommandLineStartsTheEngine) {
  // The cases give the key from the environment only, from the command line only, or from both;
  // the third also uses the = syntax, both routing flags and an MTU of -1.
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"--server-addr", "127.0.0.1:1"}, {"BRINDLECAP_PSK=00112233"}},
           {{"--server-addr", "127.0.0.1:1", "--psk", "abcd"}, {}},
           {{"--server-addr=127.0.0.1:1", "--psk=abcd", "--route-all", "--smart", "--mtu=-1"}, {"BRINDLECAP_PSK=zz"}},
       }) {
    ChildResult r = engine(args, env);
    // Status 1 with exactly kRefused shows that parsing and key handling passed and the engine got
    // as far as its TCP connect.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, kRefused);
  }
}

TEST(EngineBinary, BadWorkerCountAbortsWithStatus101NamingTheVariable) {
  // The values are zero, letters, a negative number, an empty value, a leading space, trailing
  // junk, a number too large and a single invalid byte.
  for (const std::string value : {"0", "abc", "-2", "", " 4", "4x", "99999999999999999999999", "\xff"}) {
    // --help is given so that an empty standard output shows the engine aborted before printing
    // the help.
    ChildResult r = engine({"--help"}, {"QUILLVANE_WORKER_THREADS=" + value});
    EXPECT_EQ(r.status, 101) << value;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_NE(r.err.find("QUILLVANE_WORKER_THREADS"), std::string::npos) << r.err;
  }
  // A count of 1 is accepted: the run reaches the same refused connection as without the variable.
  ChildResult one = engine({"--psk", "00", "--server-addr", "127.0.0.1:1"}, {"QUILLVANE_WORKER_THREADS=1"});
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_EQ(one.err, kRefused);
}

// With too little address space for the threads' stacks, the runtime cannot
// be built: the engine says so and stops with 101 instead of hanging.
TEST(EngineBinary, RuntimeThatCannotBeBuiltAbortsWithStatus101) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes need more address space than this test allows";
#endif
  quillvane::testing::ChildLimits limits;
  limits.time = std::chrono::seconds(10);
  // 100u << 20 is 104,857,600 bytes, or 100 MiB.
  limits.address_space_bytes = 100u << 20;
  ChildResult r = engine({"--help"}, {}, limits);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  // Only the prefix is fixed; the rest of the message is not checked.
  EXPECT_TRUE(r.err.starts_with("fatal error: Failed building the Runtime: ")) << r.err;
}

}  // namespace
