// The engine binary from start to exit in all three modes, against the test
// node, with the Linux stand-ins changing a private host: the order of the
// engine's own lines, the host state during the run and after it, and what
// signals and failures at each moment do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "private_engine_host.hpp"
#include "host/smart.hpp"

namespace quillvane::engine {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using quillvane::testing::BackgroundProcess;
using testing::catches;
using testing::engine_lines;
using testing::HostState;
using testing::PrivateEngineHost;

using namespace std::chrono_literals;

// Smart mode adds and deletes one route per China block through the
// stand-in, so the limits grow with the list: a minute, plus 60 ms a route
// (generous for a loaded two-core machine). The other modes take seconds.
const std::chrono::seconds kStartUpLimit =
    60s + std::chrono::duration_cast<std::chrono::seconds>(smart::load_cn_cidrs().size() * 60ms);
const std::chrono::seconds kTeardownLimit = kStartUpLimit;
const std::string kTunnelUp = "VPN 隧道已启动，按 Ctrl+C 断开";
const std::string kOldServers = "192.0.2.53, 192.0.2.54";

// The lines up to the tunnel interface, the same in every mode.
std::vector<std::string> connection_lines(const std::string& tun) {
  return {std::string("TCP 连接到 ") + testing::kNodeAddr, std::string("TLS 握手完成（SNI: ") + testing::kSni + "）",
          "Quillvane 握手完成，会话密钥已建立", "服务端分配 TUN 地址: 本端=10.8.0.2  对端=10.8.0.1",
          "utun 接口已创建: " + tun + "（10.8.0.2 → 10.8.0.1）"};
}

// The interface name in the utun line.
std::string tunnel_name(const std::string& output) {
  const std::string marker = "utun 接口已创建: ";
  const auto at = output.find(marker);
  if (at == std::string::npos) return "?";
  const auto begin = at + marker.size();
  return output.substr(begin, output.find("（", begin) - begin);
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class MainBodyE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PrivateEngineHost::enter()) GTEST_SKIP() << "cannot make a private host here: " << *why;
    QV_SKIP_WITHOUT_NETNS();
  }

  void make_host(const std::vector<std::string>& node_args = {}) {
    auto host = PrivateEngineHost::create(node_args);
    ASSERT_TRUE(host) << host.error().message();
    host_.emplace(std::move(*host));
    before_ = host_->state();
  }

  void start(const std::vector<std::string>& flags) {
    auto engine = host_->start_engine(flags);
    ASSERT_TRUE(engine) << engine.error().message();
    engine_.emplace(std::move(*engine));
  }

  void wait_for(const std::string& line, std::chrono::seconds limit) {
    ASSERT_TRUE(engine_->wait_for_output(line, limit))
        << "no \"" << line << "\" in:\n" << engine_->output() << "node:\n" << host_->node_output();
  }

  // Sends `sig` once the engine catches it.
  void send(int sig) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!catches(engine_->pid(), sig) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(catches(engine_->pid(), sig)) << "the engine never caught signal " << sig;
    engine_->signal(sig);
  }

  int exit_status(std::chrono::seconds limit = kTeardownLimit) {
    auto status = engine_->wait(limit);
    return status ? *status : -1;
  }

  std::vector<std::string> lines() const { return engine_lines(engine_->output()); }
  std::string tun() const { return tunnel_name(engine_->output()); }

  std::optional<PrivateEngineHost> host_;
  std::optional<BackgroundProcess> engine_;
  HostState before_;
};

// One mode and how the run is ended.
struct EngineRunCase {
  const char* name;
  std::vector<std::string> flags;
  int signal;
  bool second_signal;  // once more while the teardown runs
};

class ModeRunE2e : public MainBodyE2e, public ::testing::WithParamInterface<EngineRunCase> {
 protected:
  // Lines after the utun line up to and including the tunnel-up line.
  std::vector<std::string> start_up_lines(const std::vector<std::string>& flags) const {
    const std::string gateway_line = std::string("当前默认网关: ") + testing::kGateway + "，服务端 IP: " + testing::kNodeIp;
    const bool smart = std::find(flags.begin(), flags.end(), "--smart") != flags.end();
    if (smart) {
      const auto cidrs = std::to_string(smart::load_cn_cidrs().size());
      const auto rules = lines()[7];  // the counts depend on the embedded lists
      EXPECT_THAT(rules, HasSubstr("域名规则已加载：直连 "));
      return {gateway_line, "智能模式：CN 流量直连，境外流量通过 VPN", rules, "本地 DNS 代理已启动（127.0.0.1:53）",
              "DNS 已切换: " + host_->uplink() + " → 127.0.0.1 (本地代理)（原: " + kOldServers + "）",
              "智能路由：加载 " + cidrs + " 条 CN IPv4 CIDR，并发添加直连路由…",
              "智能路由直连规则已应用（" + cidrs + " 条 CN 路由）", kTunnelUp};
    }
    if (!flags.empty()) {
      return {gateway_line, "安全模式：所有 IPv4 流量通过 VPN",
              "DNS 已切换: " + host_->uplink() + " → 8.8.8.8 / 1.1.1.1（原: " + kOldServers + "）", kTunnelUp};
    }
    return {kTunnelUp};
  }

  std::vector<std::string> teardown_lines(const std::vector<std::string>& flags, int sig) const {
    std::vector<std::string> out{sig == SIGINT ? "收到 Ctrl+C，正在断开..." : "收到 SIGTERM，正在断开...", "隧道已断开"};
    if (flags.empty()) return out;
    out.push_back("DNS 已恢复: " + host_->uplink() + " → " + kOldServers);
    if (std::find(flags.begin(), flags.end(), "--smart") != flags.end()) {
      const auto cidrs = std::to_string(smart::load_cn_cidrs().size());
      out.push_back("智能路由清理：删除 " + cidrs + " 条 CN CIDR 路由…");
      out.push_back("智能路由已清理");
    }
    out.push_back("路由已清理");
    return out;
  }

  // Packets through the tunnel: to the node's end of it in every mode, and
  // with the split routes to an address behind the node too.
  void expect_traffic(const std::vector<std::string>& flags) {
    std::vector<std::string> targets{"10.8.0.1"};
    if (!flags.empty()) {
      EXPECT_THAT(testing::ip({"route", "get", testing::kFarIp}), HasSubstr("dev " + tun()));
      targets.push_back(testing::kFarIp);
    }
    for (const auto& target : targets) {
      auto ping = quillvane::testing::run_command({"ping", "-c", "2", "-W", "2", target}, 10s);
      EXPECT_TRUE(ping.ok()) << ping.output;
    }
  }

  // The host while the tunnel is up.
  void expect_changed_host(const std::vector<std::string>& flags) {
    const HostState during = host_->state();
    const bool smart = std::find(flags.begin(), flags.end(), "--smart") != flags.end();
    if (flags.empty()) {
      EXPECT_EQ(during.resolv_conf, before_.resolv_conf);
      EXPECT_EQ(during.recovery, before_.recovery);
      EXPECT_THAT(during.routes, Not(HasSubstr("0.0.0.0/1")));
      return;
    }
    EXPECT_THAT(during.routes, AllOf(HasSubstr(std::string(testing::kNodeIp) + " via " + testing::kGateway),
                                     HasSubstr("0.0.0.0/1 dev " + tun()), HasSubstr("128.0.0.0/1 dev " + tun())));
    if (smart) {
      EXPECT_THAT(during.resolv_conf, HasSubstr("nameserver 127.0.0.1\n"));
      EXPECT_THAT(during.recovery, ElementsAreArray({"bc_smart_cleanup.sh", "bc_smart_gw.txt"}));
      const auto first = smart::load_cn_cidrs().front();
      EXPECT_THAT(during.routes, HasSubstr(first + " via " + testing::kGateway));
    } else {
      EXPECT_THAT(during.resolv_conf, HasSubstr("nameserver 8.8.8.8\nnameserver 1.1.1.1\n"));
      EXPECT_TRUE(during.recovery.empty());
    }
  }
};

TEST_P(ModeRunE2e, LinesInOrderAndTheHostGivenBack) {
  const EngineRunCase& run = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_host({"--relay"}));
  ASSERT_NO_FATAL_FAILURE(start(run.flags));
  ASSERT_NO_FATAL_FAILURE(wait_for(kTunnelUp, kStartUpLimit));
  expect_changed_host(run.flags);
  expect_traffic(run.flags);

  ASSERT_NO_FATAL_FAILURE(send(run.signal));
  if (run.second_signal) {
    ASSERT_NO_FATAL_FAILURE(wait_for("智能路由清理：删除", 60s));
    ASSERT_NO_FATAL_FAILURE(send(run.signal));
  }
  EXPECT_EQ(exit_status(), 0) << engine_->output();
  EXPECT_THAT(lines(), ElementsAreArray(joined({connection_lines(tun()), start_up_lines(run.flags),
                                                teardown_lines(run.flags, run.signal)})))
      << engine_->output();
  EXPECT_EQ(host_->state(), before_);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeRunE2e,
    ::testing::Values(EngineRunCase{"TunnelOnlyCtrlC", {}, SIGINT, false}, EngineRunCase{"TunnelOnlySigterm", {}, SIGTERM, false},
                      EngineRunCase{"SafeSigterm", {"--route-all"}, SIGTERM, false},
                      EngineRunCase{"SafeCtrlC", {"--route-all"}, SIGINT, false},
                      // Both flags: smart wins. The teardown is slow enough
                      // for a second Ctrl+C to land in it.
                      EngineRunCase{"SmartCtrlCTwice", {"--route-all", "--smart"}, SIGINT, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The node closing the tunnel once it is up (it goes away: the kernel closes
// its connection). Its closing during the start-up is a failed start.
TEST_F(MainBodyE2e, NodeClosingTearsDownAndExitsZeroWithoutASignal) {
  ASSERT_NO_FATAL_FAILURE(make_host());
  ASSERT_NO_FATAL_FAILURE(start({"--route-all"}));
  ASSERT_NO_FATAL_FAILURE(wait_for(kTunnelUp, kStartUpLimit));
  host_->kill_node();
  EXPECT_EQ(exit_status(), 0) << engine_->output();
  auto seen = lines();
  // The uplink may or may not have ended by then: it only notices at its next write.
  seen.erase(std::remove(seen.begin(), seen.end(), "上行任务退出"), seen.end());
  const auto up = std::find(seen.begin(), seen.end(), kTunnelUp);
  ASSERT_NE(up, seen.end()) << engine_->output();
  EXPECT_THAT(std::vector<std::string>(up + 1, seen.end()),
              ElementsAreArray(std::vector<std::string>{"下行任务退出", "隧道转发结束", "隧道已断开",
                                                        "DNS 已恢复: " + host_->uplink() + " → " + kOldServers,
                                                        "路由已清理"}))
      << engine_->output();
  EXPECT_EQ(host_->state(), before_);
}

TEST_F(MainBodyE2e, FailingSecondSplitRouteEndsWithStatusOneAndLeavesTheEarlierRoutes) {
  ASSERT_NO_FATAL_FAILURE(make_host());
  // Taken already, so the engine's add is refused, as the macOS tool refuses it.
  testing::ip({"route", "add", "128.0.0.0/1", "via", testing::kGateway});
  before_ = host_->state();
  ASSERT_NO_FATAL_FAILURE(start({"--route-all"}));
  EXPECT_EQ(exit_status(60s), 1) << engine_->output();
  const auto output = engine_->output();
  EXPECT_THAT(output, HasSubstr("Error: 添加 128/1 路由失败\n\nCaused by:\n    route [\"add\", \"-net\", \"128.0.0.0/1\", "
                                "\"-interface\", \"" + tun() + "\"] 返回非零退出码\n"));
  // What the route stand-in printed: both earlier adds went through, nothing was deleted.
  EXPECT_THAT(output, AllOf(HasSubstr(std::string("add host ") + testing::kNodeIp + ": gateway " + testing::kGateway),
                            HasSubstr("add net 0.0.0.0: gateway " + tun()), Not(HasSubstr("delete"))));
  EXPECT_THAT(lines(), AllOf(Not(Contains("安全模式：所有 IPv4 流量通过 VPN")), Not(Contains(kTunnelUp))));
  // The server route stays; 0.0.0.0/1 went with the tunnel interface when the process ended.
  const HostState after = host_->state();
  EXPECT_THAT(after.routes, HasSubstr(std::string(testing::kNodeIp) + " via " + testing::kGateway));
  EXPECT_EQ(after.resolv_conf, before_.resolv_conf);
}

// Makes /etc/resolv.conf read-only for the life of the scope: the DNS
// stand-in then fails to switch it, as networksetup fails on a real Mac.
struct ReadOnlyResolvConf {
  ReadOnlyResolvConf() { ok = ::mount(nullptr, "/etc/resolv.conf", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0; }
  ~ReadOnlyResolvConf() {
    if (ok) ::mount(nullptr, "/etc/resolv.conf", nullptr, MS_REMOUNT | MS_BIND, nullptr);
  }
  bool ok = false;
};

TEST_F(MainBodyE2e, DnsSwitchFailureKeepsTheTunnelAndRestoresNothing) {
  ASSERT_NO_FATAL_FAILURE(make_host());
  ReadOnlyResolvConf read_only;
  ASSERT_TRUE(read_only.ok);
  ASSERT_NO_FATAL_FAILURE(start({"--route-all"}));
  ASSERT_NO_FATAL_FAILURE(wait_for(kTunnelUp, kStartUpLimit));
  ASSERT_NO_FATAL_FAILURE(send(SIGTERM));
  EXPECT_EQ(exit_status(), 0) << engine_->output();
  const auto seen = lines();
  ASSERT_GE(seen.size(), 5u) << engine_->output();
  EXPECT_THAT(std::vector<std::string>(seen.begin() + 5, seen.end()),
              ElementsAreArray(std::vector<std::string>{std::string("当前默认网关: ") + testing::kGateway + "，服务端 IP: " + testing::kNodeIp,
                                std::string("安全模式：所有 IPv4 流量通过 VPN"),
                                std::string("WARN DNS 自动配置失败，请手动将 DNS 设为 8.8.8.8: networksetup -setdnsservers 失败"),
                                kTunnelUp, std::string("收到 SIGTERM，正在断开..."), std::string("隧道已断开"),
                                std::string("路由已清理")}))
      << engine_->output();
  EXPECT_EQ(host_->state(), before_);
}

// Before its first host change the engine catches no signal: SIGTERM while
// it waits for the node (which here holds every write) ends it on the spot,
// and there is nothing to undo.
TEST_F(MainBodyE2e, SigtermBeforeAnyHostChangeEndsAtOnceWithNothingChanged) {
  ASSERT_NO_FATAL_FAILURE(make_host({"--write-delay-ms", "600000"}));
  ASSERT_NO_FATAL_FAILURE(start({"--smart"}));
  ASSERT_NO_FATAL_FAILURE(wait_for(std::string("TLS 握手完成（SNI: ") + testing::kSni + "）", kStartUpLimit));
  EXPECT_FALSE(catches(engine_->pid(), SIGTERM));
  EXPECT_FALSE(catches(engine_->pid(), SIGINT));
  engine_->signal(SIGTERM);
  EXPECT_EQ(exit_status(30s), 128 + SIGTERM) << engine_->output();
  EXPECT_THAT(lines(), AllOf(Not(Contains(kTunnelUp)), Not(Contains("隧道已断开")), Not(Contains("收到 SIGTERM，正在断开..."))));
  EXPECT_EQ(host_->state(), before_);
}

}  // namespace
}  // namespace quillvane::engine
