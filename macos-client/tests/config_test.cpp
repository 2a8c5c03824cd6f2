/*
 * Tests Config::parse and Config::psk_bytes. Each call gets a fixed argv[0], and the environment
 * is answered from a map. The tests check defaults, every option, the accepted mtu range and each
 * rejection's exact status-2 output with usage and hint. They also check the help text, hex
 * decoding of the key, and a seeded random mix of tokens that must always end in settings, help or
 * rejection.
 */
#include "startup/config.hpp"

#include <gtest/gtest.h>
#include <quillvane/build_config.hpp>

#include <map>

namespace quillvane::engine {
namespace {

using Env = std::map<std::string, std::string>;

// The lookup answers only from the captured map: a missing name gives nullopt, while a name set to
// empty text returns that empty text.
EnvLookup env_of(Env vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Prepends the program path so that the test's arguments start at argv[1].
std::variant<Config, CommandLineExit> parse(std::vector<std::string> args, Env env = {}) {
  std::vector<std::string> argv{"/usr/local/bin/quillvane-macos"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Config::parse(argv, env_of(std::move(env)));
}

// When parsing exits instead of giving settings, it records a test failure with the rejection text
// and returns a default Config, so the test can go on.
Config parsed(std::vector<std::string> args, Env env = {}) {
  auto result = parse(std::move(args), std::move(env));
  if (auto* exit = std::get_if<CommandLineExit>(&result)) {
    ADD_FAILURE() << "rejected: " << exit->err;
    return {};
  }
  return std::get<Config>(result);
}

constexpr const char* kUsage = "Usage: quillvane-macos [OPTIONS] --psk <PSK>";

// With no arguments the key comes from BRINDLECAP_PSK, and every other field keeps its default:
// mtu 1300 and both routing flags off.
TEST(ConfigParse, DefaultsWithKeyFromEnvironment) {
  Config c = parsed({}, {{"BRINDLECAP_PSK", "00ff"}});
  EXPECT_EQ(c.server_addr, build::kDefaultServerAddr);
  EXPECT_EQ(c.sni, build::kDefaultServerName);
  EXPECT_EQ(c.psk, "00ff");
  EXPECT_EQ(c.mtu, 1300);
  EXPECT_FALSE(c.route_all);
  EXPECT_FALSE(c.smart);
}

// The separate and '=' forms are both accepted, and --psk on the command line takes precedence
// over the key in the environment.
TEST(ConfigParse, EveryOptionAndCommandLineKeyWins) {
  Config c = parsed({"--server-addr", "203.0.113.7:443", "--sni=cdn.example", "--psk", "abcd", "--mtu=1400",
                     "--route-all", "--smart"},
                    {{"BRINDLECAP_PSK", "ffff"}});
  EXPECT_EQ(c.server_addr, "203.0.113.7:443");
  EXPECT_EQ(c.sni, "cdn.example");
  EXPECT_EQ(c.psk, "abcd");
  EXPECT_EQ(c.mtu, 1400);
  EXPECT_TRUE(c.route_all);
  EXPECT_TRUE(c.smart);
}

// mtu takes any signed 32-bit whole number with no further range check, so 0, -5 and both extremes
// are kept as given.
TEST(ConfigParse, MtuFormsAndRange) {
  struct Case {
    std::vector<std::string> args;
    std::int32_t mtu;
  };
  for (const auto& [args, mtu] : std::vector<Case>{{{"--mtu", "1280"}, 1280},
                                                   {{"--mtu=1280"}, 1280},
                                                   {{"--mtu", "0"}, 0},
                                                   {{"--mtu", "-5"}, -5},
                                                   {{"--mtu=2147483647"}, 2147483647},
                                                   {{"--mtu=-2147483648"}, -2147483647 - 1}}) {
    EXPECT_EQ(parsed(args, {{"BRINDLECAP_PSK", "00"}}).mtu, mtu) << args.back();
  }
}

// Every rejection gives status 2 and nothing on stdout. stderr holds 'error: ' and the problem, a
// blank line, the usage line, a blank line and the --help hint.
TEST(ConfigParse, RejectionsEndWithStatusTwoUsageAndHint) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string problem;
  };
  const Env key{{"BRINDLECAP_PSK", "00"}};
  // An empty BRINDLECAP_PSK counts as missing. Repeating an option is refused, even when '--psk'
  // and '--psk=' are mixed, and so is a flag given '=value'. Invalid UTF-8 is reported one way for
  // arguments and another for the environment variable.
  const std::vector<Case> cases{
      {{}, {}, "the following required argument was not provided: --psk <PSK>"},
      {{}, {{"BRINDLECAP_PSK", ""}}, "the following required argument was not provided: --psk <PSK>"},
      {{"--version"}, key, "unexpected argument '--version' found"},
      {{"--bogus=1"}, key, "unexpected argument '--bogus' found"},
      {{"-x"}, key, "unexpected argument '-x' found"},
      {{"stray"}, key, "unexpected argument 'stray' found"},
      {{"--mtu"}, key, "a value is required for '--mtu <MTU>' but none was supplied"},
      {{"--mtu="}, key, "a value is required for '--mtu <MTU>' but none was supplied"},
      {{"--sni", "--smart"}, key, "a value is required for '--sni <SNI>' but none was supplied"},
      {{"--mtu", "abc"}, key, "invalid value 'abc' for '--mtu <MTU>': not a whole number in the signed 32-bit range"},
      {{"--mtu", "2147483648"}, key,
       "invalid value '2147483648' for '--mtu <MTU>': not a whole number in the signed 32-bit range"},
      {{"--mtu", "0x10"}, key, "invalid value '0x10' for '--mtu <MTU>': not a whole number in the signed 32-bit range"},
      {{"--mtu", "1", "--mtu", "2"}, key, "the argument '--mtu <MTU>' cannot be used multiple times"},
      {{"--psk", "00", "--psk=11"}, {}, "the argument '--psk <PSK>' cannot be used multiple times"},
      {{"--smart", "--smart"}, key, "the argument '--smart' cannot be used multiple times"},
      {{"--route-all=false"}, key, "unexpected value 'false' for '--route-all' found; it takes no value"},
      {{"--sni", "a\xff"}, key, "invalid UTF-8 was detected in one or more arguments"},
      {{}, {{"BRINDLECAP_PSK", "\xc3"}}, "invalid UTF-8 was detected in the environment variable BRINDLECAP_PSK"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args, c.env);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << c.problem;
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, "error: " + c.problem + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n");
  }
}

// Help takes precedence over a valid --psk and exits 0 with empty stderr. Its text names the env
// variable but shows neither the command-line key nor the environment key.
TEST(ConfigParse, HelpListsEveryOptionAndNeverTheKey) {
  for (const auto& flag : {"-h", "--help"}) {
    auto result = parse({"--psk", "deadbeef", flag}, {{"BRINDLECAP_PSK", "cafebabe"}});
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    // The defaults shown in help come from build-config constants, so the expected text is
    // assembled from those same constants.
    const std::string expected = std::string("Quillvane VPN macOS 客户端（需要 sudo）\n\n") + kUsage +
                                 "\n\nOptions:\n"
                                 "      --server-addr <SERVER_ADDR>  服务端地址（支持 IP:端口 或 域名:端口） [default: " +
                                 build::kDefaultServerAddr +
                                 "]\n"
                                 "      --sni <SNI>                  SNI 主机名（TLS 伪装域名，与服务端保持一致） [default: " +
                                 build::kDefaultServerName +
                                 "]\n"
                                 "      --psk <PSK>                  预共享密钥（十六进制字符串） [env: BRINDLECAP_PSK]\n"
                                 "      --mtu <MTU>                  TUN MTU（留 Quillvane+TLS 帧头余量） [default: 1300]\n"
                                 "      --route-all                  接管全局路由：把所有 IPv4 流量导入 VPN（安全模式，需要 sudo）\n"
                                 "      --smart                      智能路由：全局路由 + CN CIDR 直连覆盖（智能模式，需要 sudo）\n"
                                 "  -h, --help                       Print help\n";
    EXPECT_EQ(exit.out, expected);
  }
}

// Hex decodes two digits per byte without regard to case. An empty psk decodes to zero bytes
// without an error.
TEST(ConfigPskBytes, DecodesEitherCase) {
  Config lower, upper;
  lower.psk = "00a1ff7e";
  upper.psk = "00A1FF7E";
  auto a = lower.psk_bytes();
  auto b = upper.psk_bytes();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, (std::vector<std::uint8_t>{0x00, 0xa1, 0xff, 0x7e}));
  EXPECT_EQ(*a, *b);
  Config empty;
  ASSERT_TRUE(empty.psk_bytes().ok());
  EXPECT_TRUE(empty.psk_bytes()->empty());
}

// Each failure is a single-entry chain. Odd length is checked before the characters, so 'axz'
// reports odd length. A bad character's position counts from 0, a newline is shown escaped, and a
// multi-byte character is shown whole.
TEST(ConfigPskBytes, DecoderMessagesWithoutCause) {
  struct Case {
    std::string psk;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"abc", "PSK 必须是有效的十六进制字符串: Odd number of digits"},
           {"axz", "PSK 必须是有效的十六进制字符串: Odd number of digits"},
           {"0g12", "PSK 必须是有效的十六进制字符串: Invalid character 'g' at position 1"},
           {"001x", "PSK 必须是有效的十六进制字符串: Invalid character 'x' at position 3"},
           {"0\n", "PSK 必须是有效的十六进制字符串: Invalid character '\\n' at position 1"},
           {"密钥", "PSK 必须是有效的十六进制字符串: Invalid character '密' at position 0"},
       }) {
    Config config;
    config.psk = c.psk;
    auto bytes = config.psk_bytes();
    ASSERT_FALSE(bytes.ok()) << c.psk;
    EXPECT_EQ(bytes.error().chain(), std::vector<std::string>{c.message});
  }
}

}  // namespace
}  // namespace quillvane::engine

namespace quillvane::engine {
namespace {

// Arbitrary mixes of real options, values, stray text and broken bytes never
// crash the parser: each gives settings, help (0) or a rejection (2).
TEST(ConfigParse, AnyArgumentsEndInSettingsHelpOrRejection) {
  // Real options, '=' forms, values, empty text, a lone invalid byte, a cut-off multi-byte
  // sequence and non-ASCII text.
  const std::vector<std::string> tokens{"--server-addr", "--sni", "--psk", "--mtu", "--route-all", "--smart",
                                        "-h", "--help", "--", "-", "--mtu=", "--psk=ab", "--smart=1", "--x",
                                        "1300", "-1", "ab", "", "\xff", "\xe4\xb8", "密钥", "=", "--=", "---"};
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator makes every run check the same 3000 argument lists.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> argv{"quillvane-macos"};
    // Each round gets 0 to 6 tokens, and about half of the rounds also set the env key to a random
    // token.
    const auto count = next() % 7;
    for (std::uint32_t i = 0; i < count; ++i) argv.push_back(tokens[next() % tokens.size()]);
    Env env;
    if (next() % 2) env["BRINDLECAP_PSK"] = tokens[next() % tokens.size()];
    // When settings come back, decoding whatever key got through must also return without
    // crashing.
    auto result = Config::parse(argv, env_of(env));
    if (auto* exit = std::get_if<CommandLineExit>(&result)) {
      EXPECT_TRUE(exit->status == 0 || exit->status == 2);
      // Exactly one of stdout and stderr is non-empty for any exit.
      EXPECT_NE(exit->out.empty(), exit->err.empty());
    } else {
      (void)std::get<Config>(result).psk_bytes();
    }
  }
}

}  // namespace
}  // namespace quillvane::engine
