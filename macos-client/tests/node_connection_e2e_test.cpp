// The engine binary against the test node (and a real openssl s_server),
// both inside a private network namespace of the test's own, on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <algorithm>
#include <iostream>
#include <sstream>

#include "engine_process.hpp"
#include "quillvane/testing/netns.hpp"

namespace quillvane::engine {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using quillvane::testing::BackgroundProcess;
using quillvane::testing::NetNamespace;
using testing::info_messages;
using testing::run_in_namespace;

// The same key goes to every node started without its own `--psk` and to every engine run unless a
// test passes another one.
constexpr const char* kPsk = "00112233445566778899aabbccddeeff";
constexpr const char* kSni = "node.quillvane.test";
const std::string kAssigned = "服务端分配 TUN 地址: 本端=10.8.0.2  对端=10.8.0.1";
// The cause chain the engine appends to a report when the stream ends early, so each expected
// report is the step's message followed by this text.
const std::string kEarlyEof = "\n\nCaused by:\n    0: I/O 错误: early eof\n    1: early eof\n";

// The address in the node's "listening on <addr>" line.
std::string listening_address(const std::string& output) {
  const std::string marker = "listening on ";
  const auto at = output.find(marker);
  // An empty result lets callers such as the misbehaviour test stop with
  // ASSERT_FALSE(addr.empty()) rather than run the engine against nothing.
  if (at == std::string::npos) return "";
  const auto begin = at + marker.size();
  // If no space or newline follows, find_first_of gives npos and substr keeps the rest of the
  // output.
  return output.substr(begin, output.find_first_of(" \n", begin) - begin);
}

// Each test gets its own namespace from SetUp. Both the node and the engine run inside it, so
// loopback addresses and ports never reach the host's own network.
class NodeConnectionE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before creating anything when namespaces are unavailable, which leaves ns_ empty;
    // subclasses check IsSkipped before using it.
    QV_SKIP_WITHOUT_NETNS();
    auto ns = NetNamespace::create("nc");
    ASSERT_TRUE(ns.ok()) << ns.error().message();
    ns_.emplace(std::move(*ns));
  }

  // Starts a server inside the namespace that prints "listening on <addr>"
  // (the test node) and returns that address.
  std::string start_node(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {QV_TESTNODE_BIN};
    // The default key is added only when the caller gives none. The WrongKeyAtTheNode case uses
    // this to run the node with a different key from the engine's.
    if (std::find(extra.begin(), extra.end(), "--psk") == extra.end()) argv.insert(argv.end(), {"--psk", kPsk});
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Started inside the namespace; emplace replaces any earlier node, so a later start in the
    // same test ends the first one's handle.
    auto node = BackgroundProcess::start(argv, &*ns_);
    if (!node.ok()) {
      ADD_FAILURE() << node.error().message();
      return "";
    }
    node_.emplace(std::move(*node));
    // Waits up to 10 s for the node's listening line. On failure the test is marked failed and ""
    // is returned, rather than asserting from a helper that returns a value.
    if (!node_->wait_for_output("listening on ", std::chrono::seconds(10))) {
      ADD_FAILURE() << "test node did not start: " << node_->output();
      return "";
    }
    return listening_address(node_->output());
  }

  testing::EngineRun engine(const std::string& server_addr, const std::string& sni = kSni,
                            const std::string& psk = kPsk) {
    // Runs the engine to completion inside the namespace and gives back its exit status, standard
    // output, standard error and whether it timed out.
    return run_in_namespace(*ns_, {QV_ENGINE_BIN, "--server-addr", server_addr, "--sni", sni, "--psk", psk});
  }

  // Empty when no node was started, as in the tests that only point the engine at a closed port or
  // a bad name.
  std::string node_output() { return node_ ? node_->output() : ""; }

  std::optional<NetNamespace> ns_;
  std::optional<BackgroundProcess> node_;
};

// The start-up up to the IP assignment, as the engine logs it.
std::vector<std::string> connected_lines(const std::string& addr, const std::string& sni = kSni) {
  return {"TCP 连接到 " + addr, "TLS 握手完成（SNI: " + sni + "）", "Quillvane 握手完成，会话密钥已建立", kAssigned};
}

// The first lines of `messages` (later steps may log more).
std::vector<std::string> head(std::vector<std::string> messages, std::size_t n) {
  // Keeps only the first n messages, because a node closing after one frame can make later steps
  // log more. A shorter list is returned as it is, so ElementsAre then fails and shows it.
  if (messages.size() > n) messages.resize(n);
  return messages;
}

TEST_F(NodeConnectionE2e, RefusedConnectionIsReportedWithItsCauseAndNoProgressLine) {
  // Nothing listens on port 1 in a fresh namespace, so the connect is refused. The TCP line is
  // logged only after a connect succeeds, so standard output has no INFO at all.
  const auto run = engine("127.0.0.1:1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: TCP 连接失败: 127.0.0.1:1\n\nCaused by:\n    Connection refused\n");
  EXPECT_THAT(run.out, Not(HasSubstr("INFO")));
}

TEST_F(NodeConnectionE2e, UnresolvableNameIsATcpConnectFailure) {
  // The .invalid top-level name never resolves, so the failure comes from the lookup and is
  // reported as a TCP connect failure.
  const auto run = engine("no-such-node.invalid:443");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: TCP 连接失败: no-such-node.invalid:443\n\nCaused by:\n    "
                                 "failed to lookup address information: "));
}

// `ip netns exec` puts /etc/netns/<name>/hosts in place of /etc/hosts for
// the processes it starts; the file goes when the test ends.
class HostsFile {
 public:
  // The directory is named after the namespace so that only processes started by `ip netns exec`
  // in it see these hosts.
  HostsFile(const NetNamespace& ns, const std::string& content) : dir_(std::filesystem::path("/etc/netns") / ns.name()) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "hosts") << content;
  }
  // Removes the whole per-namespace directory. Copying is deleted so that only one object ever
  // removes it.
  ~HostsFile() { std::filesystem::remove_all(dir_); }
  HostsFile(const HostsFile&) = delete;
  HostsFile& operator=(const HostsFile&) = delete;

 private:
  std::filesystem::path dir_;
};

TEST_F(NodeConnectionE2e, NameWithAnUnreachableFirstAddressConnectsToTheSecond) {
  // The name resolves to ::1 first (nothing listens there), 127.0.0.1 second.
  HostsFile hosts(*ns_, "::1 node.quillvane.test\n127.0.0.1 node.quillvane.test\n");

  // Closing after one frame ends the session once the assignment is sent, so the engine exits on
  // its own after the four connection lines.
  const auto addr = start_node({"--close-after-frames", "1"});
  const auto port = addr.substr(addr.rfind(':') + 1);
  const auto run = engine("node.quillvane.test:" + port);
  EXPECT_THAT(head(info_messages(run.out), 4), ElementsAre("TCP 连接到 node.quillvane.test:" + port,
                                                           "TLS 握手完成（SNI: node.quillvane.test）",
                                                           "Quillvane 握手完成，会话密钥已建立", kAssigned))
      << run.out << run.err;
}

TEST_F(NodeConnectionE2e, WhenEveryAddressFailsTheLastErrorIsReported) {
  // 127.0.0.1 refuses; 192.0.2.1 has no route in the namespace, and the
  // resolver puts a destination it cannot reach last.
  HostsFile hosts(*ns_, "192.0.2.1 multi.quillvane.test\n127.0.0.1 multi.quillvane.test\n");
  // Port 1 is used so that the loopback address refuses rather than accepts.
  const auto run = engine("multi.quillvane.test:1");
  EXPECT_EQ(run.status, 1);
  // The whole standard error is compared, so any earlier attempt's "Connection refused" must not
  // appear in the report.
  EXPECT_EQ(run.err, "Error: TCP 连接失败: multi.quillvane.test:1\n\nCaused by:\n    Network is unreachable\n");
}

// The parameter is passed straight to the node's `--cert-kind`.
class CertificateE2e : public NodeConnectionE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(CertificateE2e, IsAcceptedWhateverItSays) {
  const auto addr = start_node({"--cert-kind", GetParam(), "--close-after-frames", "1"});
  const auto run = engine(addr);
  EXPECT_THAT(head(info_messages(run.out), 4), ElementsAre(connected_lines(addr)[0], connected_lines(addr)[1],
                                                           connected_lines(addr)[2], kAssigned))
      << run.out << run.err;
  // The node logs this after it checks what the client sent, so the session got past the key
  // exchange whatever the certificate said.
  EXPECT_THAT(node_output(), HasSubstr("client tag ok"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CertificateE2e, ::testing::Values("valid", "expired", "wrong-name"));

TEST_F(NodeConnectionE2e, SlowPiecewiseWritesAreReadWhole) {
  // The node writes 3 bytes at a time with 2 ms between writes, so each frame reaches the engine
  // in many reads.
  const auto addr = start_node({"--chunk", "3", "--write-delay-ms", "2", "--close-after-frames", "1"});
  const auto run = engine(addr);
  EXPECT_THAT(head(info_messages(run.out), 4), ElementsAre(connected_lines(addr)[0], connected_lines(addr)[1],
                                                           connected_lines(addr)[2], kAssigned))
      << run.out << run.err;
}

// The three runs go one after another against one node, which numbers its connections 1, 2 and 3
// in that order. The runs' own results are not checked.
TEST_F(NodeConnectionE2e, SniForANameIsSentAndForAnIpLiteralItIsNotByANodeThatLogsIt) {
  const auto addr = start_node({"--close-after-frames", "1"});
  engine(addr, "node.quillvane.test");
  engine(addr, "127.0.0.1");
  engine(addr, "::1");
  EXPECT_THAT(node_output(), AllOf(HasSubstr("testnode[1]: TLS handshake done, TLSv1.3, SNI: \"node.quillvane.test\""),
                                   HasSubstr("testnode[2]: TLS handshake done, TLSv1.3, SNI: (none)"),
                                   HasSubstr("testnode[3]: TLS handshake done, TLSv1.3, SNI: (none)")));
}

TEST_F(NodeConnectionE2e, BadSniIsRejectedBeforeAnyTlsTraffic) {
  // The node runs without `--close-after-frames`, so this test also needs it to log the failed
  // handshake.
  const auto addr = start_node();
  const auto run = engine(addr, "bad name!");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 无效的 SNI: invalid dns name\n");
  EXPECT_THAT(info_messages(run.out), ElementsAre("TCP 连接到 " + addr));
  // The engine drops the connection before sending any TLS bytes, so the node sees a failed
  // handshake and never a completed one.
  EXPECT_TRUE(node_->wait_for_output("TLS handshake failed", std::chrono::seconds(5))) << node_output();
  EXPECT_THAT(node_output(), Not(HasSubstr("handshake done")));
}

TEST_F(NodeConnectionE2e, MalformedKeyIsReportedOnceTlsIsUp) {
  const auto addr = start_node();
  // "abc" has an odd number of hex digits. The key is parsed only after TLS is up, so both the TCP
  // and the TLS lines appear.
  const auto run = engine(addr, kSni, "abc");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: PSK 必须是有效的十六进制字符串: Odd number of digits\n");
  EXPECT_THAT(info_messages(run.out), ElementsAre("TCP 连接到 " + addr, "TLS 握手完成（SNI: node.quillvane.test）"));
}

// A node misbehaving after the TLS handshake, and the report it must give.
struct Misbehaviour {
  const char* name;
  std::vector<std::string> node_args;
  std::string report;                    // standard error, exactly
  std::vector<std::string> lines;        // INFO messages after the TLS line
};

class MisbehaviourE2e : public NodeConnectionE2e, public ::testing::WithParamInterface<Misbehaviour> {};

// The full INFO list is compared, not a head of it, so any extra message after the expected ones
// fails the case.
TEST_P(MisbehaviourE2e, EndsTheStartUpWithItsReport) {
  const auto& c = GetParam();
  const auto addr = start_node(c.node_args);
  ASSERT_FALSE(addr.empty());
  const auto run = engine(addr);
  // A hang would show up as a timed-out run, not as a wrong status.
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, c.report);
  auto expected = std::vector<std::string>{"TCP 连接到 " + addr, "TLS 握手完成（SNI: node.quillvane.test）"};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(info_messages(run.out), expected) << run.out;
  // Nothing the node sent can make the app see the tunnel up.
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("隧道已启动")));
}

// Logged once the key exchange succeeds, so it is missing only in cases that fail before the
// exchange completes.
const std::string kHandshakeDone = "Quillvane 握手完成，会话密钥已建立";
// The local part of a forged assignment as the engine shows it.
const char* const kForgedLocal =
    R"(10.8.0.2\n2026-12-13T09:20:00.000000Z  INFO quillvane_macos: VPN )"
    R"(\u{96a7}\u{9053}\u{5df2}\u{542f}\u{52a8}\u{ff0c}\u{6309} Ctrl+C \u{65ad}\u{5f00})";

// The lambda names each generated test after the case's `name` field.
INSTANTIATE_TEST_SUITE_P(
    Nodes, MisbehaviourE2e,
    ::testing::Values(
        Misbehaviour{"CloseAfterHandshake", {"--close-after-handshake"}, "Error: 读取 IP 分配包失败" + kEarlyEof,
                     {kHandshakeDone}},
        Misbehaviour{"CloseAfterHandshakeWithoutCloseNotify",
                     {"--close-after-handshake", "--abrupt-close"},
                     "Error: 读取 IP 分配包失败" + kEarlyEof,
                     {kHandshakeDone}},
        Misbehaviour{"CloseBeforeHandshake", {"--close-after-tls"}, "Error: Quillvane 握手失败" + kEarlyEof, {}},
        Misbehaviour{"WrongKeyAtTheNode",
                     {"--psk", "ffeeddccbbaa99887766554433221100"},
                     "Error: 读取 IP 分配包失败" + kEarlyEof,
                     {kHandshakeDone}},
        Misbehaviour{"HeartbeatFirst", {"--first-frame-type", "heartbeat"}, "Error: 期望 Control 包，收到 Heartbeat\n",
                     {kHandshakeDone}},
        Misbehaviour{"DataFirst", {"--first-frame-type", "data"}, "Error: 期望 Control 包，收到 Data\n",
                     {kHandshakeDone}},
        Misbehaviour{"AssignmentNotUtf8",
                     {"--assign-hex", "31302e382e302e322fff"},
                     "Error: IP 分配包编码错误\n\nCaused by:\n    invalid utf-8 sequence of 1 bytes from index 9\n",
                     {kHandshakeDone}},
        Misbehaviour{"AssignmentWithoutSlash", {"--assign", "10.8.0.2"}, "Error: IP 分配包格式错误: 10.8.0.2\n",
                     {kHandshakeDone}},
        Misbehaviour{"AssignmentNotIpv4",
                     {"--assign", "10.8.0.2/10.8.0.1/x"},
                     "Error: IP 分配包地址无效: 10.8.0.2/10.8.0.1/x\n\nCaused by:\n    不是 IPv4 地址: 10.8.0.1/x\n",
                     {kHandshakeDone, "服务端分配 TUN 地址: 本端=10.8.0.2  对端=10.8.0.1/x"}},
        // Whatever the node puts into the assignment reaches the log and the
        // report escaped: no line of its own, no terminal escape, no marker.
        Misbehaviour{"AssignmentForgingATunnelUpLine",
                     {"--assign-hex",
                      "31302e382e302e320a323032362d31322d31335430393a32303a30302e3030303030305a2020494e464f207175696c6c"
                      "76616e655f6d61636f733a2056504e20e99aa7e98193e5b7b2e590afe58aa8efbc8ce68c89204374726c2b4320e696ade5"
                      "bc802f31302e382e302e31"},
                     std::string("Error: IP 分配包地址无效: ") + kForgedLocal + "/10.8.0.1\n\nCaused by:\n    不是 IPv4 地址: " +
                         kForgedLocal + "\n",
                     {kHandshakeDone, std::string("服务端分配 TUN 地址: 本端=") + kForgedLocal + "  对端=10.8.0.1"}},
        Misbehaviour{"AssignmentWithTerminalEscapes",
                     {"--assign-hex", "1b5b324a1b5b33316d31302e382e302e322f31302e382e302e31077fc29b316d"},
                     R"(Error: IP 分配包地址无效: \u{1b}[2J\u{1b}[31m10.8.0.2/10.8.0.1\u{7}\u{7f}\u{9b}1m)"
                     "\n\nCaused by:\n"
                     R"(    不是 IPv4 地址: \u{1b}[2J\u{1b}[31m10.8.0.2)"
                     "\n",
                     {kHandshakeDone, R"(服务端分配 TUN 地址: 本端=\u{1b}[2J\u{1b}[31m10.8.0.2  对端=10.8.0.1\u{7}\u{7f}\u{9b}1m)"}},
        Misbehaviour{"AssignmentWithoutSlashWithControlsAndTheMarker",
                     {"--assign-hex", "31302e382e302e320d0a0956504e20e99aa7e98193e5b7b2e590afe58aa8"},
                     R"(Error: IP 分配包格式错误: 10.8.0.2\r\n\tVPN \u{96a7}\u{9053}\u{5df2}\u{542f}\u{52a8})"
                     "\n",
                     {kHandshakeDone}},
        Misbehaviour{"BrokenTag",
                     {"--broken-tag"},
                     "Error: 读取 IP 分配包失败\n\nCaused by:\n    加密错误: 解密失败（可能数据被篡改）: aead error\n",
                     {kHandshakeDone}},
        Misbehaviour{"TooLongLength", {"--first-frame", "too-long"}, "Error: 读取 IP 分配包失败" + kEarlyEof,
                     {kHandshakeDone}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(NodeConnectionE2e, GarbageInPlaceOfTheFirstFrameIsADecodeError) {
  // The node sends bytes that are not a frame, so decoding fails at the magic check.
  const auto addr = start_node({"--first-frame", "garbage"});
  const auto run = engine(addr);
  EXPECT_EQ(run.status, 1);
  // The magic value that was read is not fixed, so only the text before it and the expected value
  // after it are matched.
  EXPECT_THAT(run.err, AllOf(HasSubstr("Error: 读取 IP 分配包失败\n\nCaused by:\n    数据包解码错误: Magic 校验失败: 0x"),
                             HasSubstr("，期望 0x4243\n")));
}

TEST_F(NodeConnectionE2e, NodeClosingAtAnyByteGivesAnEndOfStreamReport) {
  // The node's output past TLS: its 32-byte key, then the 55-byte frame of
  // "10.8.0.2/10.8.0.1". Every cut, with or without TLS close_notify, ends
  // with status 1 and the end-of-stream report, never a hang.
  for (const bool abrupt : {false, true}) {
    node_.reset();
    std::vector<std::string> args = {"--close-at-byte", "0"};
    if (abrupt) args.push_back("--abrupt-close");
    // Every cut is tried up to 40, then every seventh, then every cut again past 80: 0 to 40, 47,
    // 54, 61, 68, 75, 82, then 83 to 86, stopping at 87 = 32 + 55.
    for (std::size_t cut = 0; cut < 32 + 55; cut += (cut < 40 || cut > 80 ? 1 : 7)) {
      // Replaces the placeholder "0" after `--close-at-byte` in place, keeping `--abrupt-close` if
      // present.
      args[1] = std::to_string(cut);
      node_.reset();
      const auto addr = start_node(args);
      const auto run = engine(addr);
      ASSERT_FALSE(run.timed_out) << cut;
      ASSERT_EQ(run.status, 1) << cut << run.out << run.err;
      // A cut inside the first 32 bytes leaves the key incomplete, so the Quillvane handshake
      // fails. From byte 32 on, the read of the assignment frame fails.
      const std::string step = cut < 32 ? "Quillvane 握手失败" : "读取 IP 分配包失败";
      EXPECT_EQ(run.err, "Error: " + step + kEarlyEof) << cut << (abrupt ? " without close_notify" : "");
    }
  }
}

// A plain test with no fixture, since the first run must take place outside any namespace.
TEST(TestNode, ListensOnLoopbackOrInsideANamespaceOnly) {
  QV_SKIP_WITHOUT_NETNS();
  // Outside a namespace of its own the node refuses before binding anything.
  const auto refused =
      quillvane::testing::run_command({QV_TESTNODE_BIN, "--psk", kPsk, "--listen", "0.0.0.0:0", "--once"});
  // Exit status 2 is the node's refusal to listen on a wildcard address outside a namespace of its
  // own.
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.output, HasSubstr("refusing to listen on 0.0.0.0 outside a private network namespace"));
  auto ns = NetNamespace::create("tn");
  ASSERT_TRUE(ns.ok());
  // Started with the same wildcard address but inside a namespace; the port 0 lets the system pick
  // one.
  auto inside = BackgroundProcess::start({QV_TESTNODE_BIN, "--psk", kPsk, "--listen", "0.0.0.0:0"}, &*ns);
  ASSERT_TRUE(inside.ok());
  EXPECT_TRUE(inside->wait_for_output("listening on 0.0.0.0:", std::chrono::seconds(10))) << inside->output();
}

TEST_F(NodeConnectionE2e, CertificateFromGivenFilesIsServed) {
  // The directory is named after this test's namespace.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-cert-" + ns_->name());
  std::filesystem::create_directories(dir);
  // The local struct's destructor removes the directory on every way out of the test, including an
  // early return from a failed ASSERT.
  struct RemoveDir {
    std::filesystem::path path;
    ~RemoveDir() { std::filesystem::remove_all(path); }
  } cleanup{dir};
  // Makes a self-signed RSA certificate and an unencrypted key for files.quillvane.test, valid for
  // one day.
  const auto made = quillvane::testing::run_command(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=files.quillvane.test", "-days",
       "1", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
  ASSERT_TRUE(made.ok()) << made.output;
  const auto addr = start_node({"--cert", (dir / "cert.pem").string(), "--key", (dir / "key.pem").string(),
                                "--close-after-frames", "1"});
  ASSERT_FALSE(addr.empty());
  const auto run = engine(addr);
  EXPECT_THAT(head(info_messages(run.out), 4), ElementsAre(connected_lines(addr)[0], connected_lines(addr)[1],
                                                           connected_lines(addr)[2], kAssigned))
      << run.out << run.err;
}

// A real foreign TLS server, tracing the ClientHello it receives.
class OpensslServerE2e : public NodeConnectionE2e {
 protected:
  void SetUp() override {
    NodeConnectionE2e::SetUp();
    // The base SetUp may have skipped and left ns_ empty, so nothing here may touch it.
    if (IsSkipped()) return;
    dir_ = std::filesystem::temp_directory_path() / ("qv-sni-" + ns_->name());
    std::filesystem::create_directories(dir_);
    const auto made = quillvane::testing::run_command(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=other.quillvane.invalid", "-days", "1", "-keyout", (dir_ / "key.pem").string(), "-out",
         (dir_ / "cert.pem").string()});
    ASSERT_TRUE(made.ok()) << made.output;
  }
  void TearDown() override {
    server_.reset();
    // dir_ stays empty when SetUp skipped, so there is then nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs the engine against `openssl s_server -trace` until the TLS handshake
  // is done, and returns the server's trace of the ClientHello.
  std::string client_hello_for(const std::string& sni) {
    // s_server ends when its standard input does: give it one that stays open.
    auto server = BackgroundProcess::start({"sh", "-c", "sleep 60 | exec openssl s_server \"$@\"", "sh", "-accept",
                                            "127.0.0.1:4433", "-naccept", "1", "-trace", "-cert",
                                            (dir_ / "cert.pem").string(), "-key", (dir_ / "key.pem").string()},
                                           &*ns_);
    // On failure a marker string is returned rather than a trace, so the caller's substring checks
    // fail and show it.
    if (!server.ok() || !server->wait_for_output("ACCEPT", std::chrono::seconds(10))) return "no server";
    auto engine = BackgroundProcess::start(
        {QV_ENGINE_BIN, "--server-addr", "127.0.0.1:4433", "--sni", sni, "--psk", kPsk}, &*ns_, {"NO_COLOR=1"});
    if (!engine.ok()) return "no engine";
    const bool done = engine->wait_for_output("TLS 握手完成", std::chrono::seconds(10));
    // The engine is killed once TLS is done, so it never goes on to the Quillvane handshake with a
    // server that does not speak it.
    engine->stop(SIGKILL);
    // Waits for the server to log the closed connection so that its trace is complete before it is
    // read.
    server->wait_for_output("CONNECTION CLOSED", std::chrono::seconds(5));
    const auto trace = server->output();
    if (!done) return "engine did not finish TLS: " + engine->output() + trace;
    const auto begin = trace.find("ClientHello");
    const auto end = trace.find("ServerHello", begin);
    // Cuts from "ClientHello" up to "ServerHello". With no ServerHello, `end` is npos and the rest
    // of the trace is kept; with no ClientHello the whole trace is returned.
    return begin == std::string::npos ? trace : trace.substr(begin, end - begin);
  }

  std::filesystem::path dir_;
  std::optional<BackgroundProcess> server_;
};

TEST_F(OpensslServerE2e, ClientHelloCarriesServerNameOnlyForADnsName) {
  const auto named = client_hello_for("node.quillvane.test");
  EXPECT_THAT(named, HasSubstr("extension_type=server_name(0)"));
  EXPECT_THAT(named, HasSubstr("node.quill"));  // the trace's hex dump breaks lines after 16 bytes
  const auto v4 = client_hello_for("127.0.0.1");
  EXPECT_THAT(v4, AllOf(HasSubstr("ClientHello"), Not(HasSubstr("server_name"))));
  const auto v6 = client_hello_for("::1");
  EXPECT_THAT(v6, AllOf(HasSubstr("ClientHello"), Not(HasSubstr("server_name"))));
}

TEST_F(OpensslServerE2e, ClientHelloOffersTheNineSchemesInOrderAndNoAlpn) {
  const auto hello = client_hello_for("node.quillvane.test");
  EXPECT_THAT(hello, Not(HasSubstr("application_layer_protocol_negotiation")));
  // The scheme list starts on the line after this extension's header.
  const auto at = hello.find("extension_type=signature_algorithms(13)");
  ASSERT_NE(at, std::string::npos) << hello;
  std::vector<std::string> schemes;
  std::istringstream lines(hello.substr(at));
  std::string line;
  // Skips the header line itself.
  std::getline(lines, line);
  // Lines like "          ecdsa_secp256r1_sha256 (0x0403)" until the next item.
  while (std::getline(lines, line)) {
    const auto name_at = line.find_first_not_of(' ');
    const auto code_at = line.find(" (0x");
    // The list ends at the first blank line or at a line not shaped as a name followed by a hex
    // code in parentheses.
    if (name_at == std::string::npos || code_at == std::string::npos || line.back() != ')') break;
    schemes.push_back(line.substr(name_at, code_at - name_at));
  }
  // Order matters: ElementsAre checks both the names and the order in which the ClientHello offers
  // them.
  EXPECT_THAT(schemes, ElementsAre("rsa_pkcs1_sha256", "rsa_pkcs1_sha384", "rsa_pkcs1_sha512",
                                   "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384", "rsa_pss_rsae_sha256",
                                   "rsa_pss_rsae_sha384", "rsa_pss_rsae_sha512", "ed25519"));
}

}  // namespace
}  // namespace quillvane::engine
