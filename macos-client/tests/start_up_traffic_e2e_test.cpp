// The host's traffic while a smart-mode engine starts, in a private host with
// the relaying test node and resolvers behind it that answer every query.
// The host resolves a name every half second through whatever resolver
// /etc/resolv.conf names at the moment, and each China route add is slowed
// past the DNS proxy's wait for its upstream: still every query of the
// start-up is answered, through the tunnel once the split routes are in, and
// neither a forwarding failure nor any other of the app's failure markers
// comes before the tunnel-up line. The engine here embeds a short China list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quillvane/build_config.hpp>

#include <signal.h>

#include <chrono>
#include <thread>

#include "host_dns_traffic.hpp"
#include "private_engine_host.hpp"
#include "wrapped_tool.hpp"

namespace quillvane::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using quillvane::testing::BackgroundProcess;
using testing::PrivateEngineHost;
using testing::ResolverQueries;
using testing::WrappedTool;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartUpLimit = 240s;
constexpr auto kTeardownLimit = 240s;
const std::string kTunnelUp = "VPN 隧道已启动，按 Ctrl+C 断开";
// Longer than the proxy waits for an upstream's answer (5 s).
constexpr int kCnAddSeconds = 8;
// An answer later than this would have been a time-out for the host's
// programs; the proxy gives up after 5 s.
constexpr auto kAnswerWithin = 4s;
// Neither list names it: the proxy sends it to its foreign upstream, through the tunnel.
constexpr const char* kName = "www.example.com";

TEST(StartUpTrafficE2e, SmartStartUpAnswersEveryQueryOfTheHost) {
  if (auto why = PrivateEngineHost::enter()) GTEST_SKIP() << "cannot make a private host here: " << *why;
  QV_SKIP_WITHOUT_NETNS();
  auto host = PrivateEngineHost::create({"--relay"});
  ASSERT_TRUE(host) << host.error().message();
  const auto before = host->state();
  // The proxy's foreign upstream and the host's own first resolver.
  auto resolvers = testing::answer_dns_behind_node(host->node_namespace(), {"8.8.8.8", "192.0.2.53"});
  ASSERT_TRUE(resolvers) << resolvers.error().message();
  auto route = WrappedTool::over(build::kRoutePath);
  ASSERT_TRUE(route) << route.error().message();
  route->slow(std::string("add -net * ") + testing::kGateway, kCnAddSeconds);

  const auto since = Clock::now();
  auto queries = ResolverQueries::start(kName, 500ms, 1000);
  ASSERT_TRUE(queries) << queries.error().message();
  auto started = host->start_engine({"--smart"});
  ASSERT_TRUE(started) << started.error().message();
  BackgroundProcess& engine = *started;
  ASSERT_TRUE(engine.wait_for_output(kTunnelUp, kStartUpLimit)) << engine.output();
  const auto up = Clock::now();

  // The queries of the start-up, each given its time for an answer.
  const auto of_start_up = [&] {
    std::vector<ResolverQueries::Query> out;
    for (const auto& q : (*queries)->queries()) {
      if (q.sent < up) out.push_back(q);
    }
    return out;
  };
  const auto all_answered = [&] {
    for (const auto& q : of_start_up()) {
      if (!q.answered) return false;
    }
    return true;
  };
  while (!all_answered() && Clock::now() < up + kAnswerWithin) std::this_thread::sleep_for(20ms);
  (*queries)->stop();
  const auto start_up = of_start_up();
  const std::string table = testing::describe(start_up, since);

  std::size_t to_proxy = 0;
  for (const auto& q : start_up) {
    if (q.server == "127.0.0.1") ++to_proxy;
    ASSERT_TRUE(q.answered) << table << engine.output();
    EXPECT_LE(*q.answered - q.sent, kAnswerWithin) << table;
  }
  // The China routes alone took longer than this many half seconds.
  EXPECT_GE(to_proxy, 8u) << table;
  EXPECT_GE((*resolvers)[0]->query_count(), to_proxy);
  // Nothing before the tunnel-up line that the app takes for a failed start.
  const std::string output = engine.output();
  const std::string start_up_output = output.substr(0, output.find(kTunnelUp));
  for (const char* marker : {"DNS 转发失败", "失败", "Error", "error"}) {
    EXPECT_THAT(start_up_output, Not(HasSubstr(marker))) << output;
  }

  engine.signal(SIGTERM);
  EXPECT_EQ(engine.wait(kTeardownLimit), 0) << engine.output();
  EXPECT_EQ(host->state(), before);
}

}  // namespace
}  // namespace quillvane::engine
