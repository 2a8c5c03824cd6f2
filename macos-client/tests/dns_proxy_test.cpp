/*
 * Drives dns_proxy::run end to end over loopback. Each test starts fake upstreams, runs the proxy
 * on a free port and waits for its startup INFO record in a ScopedCapture. It then sends raw
 * datagrams with UdpClient, or queries with dig. It checks the replies, which upstream counted
 * each query, and the exact log records produced. The cases cover routing, truncation to 512
 * bytes, concurrency, refused and silent upstreams, the in-flight bound under a lowered descriptor
 * limit, bind failure and the default log filter.
 */
#include "dns/dns_proxy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <mutex>
#include <set>
#include <thread>

#include "dns_proxy_harness.hpp"
#include "log/logging.hpp"
#include "quillvane/testing/fake_dns_upstream.hpp"
#include "quillvane/testing/netns.hpp"

namespace qe = quillvane::engine;
namespace qt = quillvane::testing;
using namespace std::chrono_literals;
using qe::test::Bytes;
using qe::test::eventually;
using qe::test::ProxyRunner;
using qe::test::UdpClient;

namespace {

// The first text is the direct list and the second the proxy list. both.test is on both lists, and
// the routing cases show that such a name goes to the proxy upstream.
std::shared_ptr<const qe::DomainRules> test_rules() {
  return std::make_shared<const qe::DomainRules>(qe::DomainRules::load(
      "payload:\n  - '+.alpha.test'\n  - '+.both.test'\n",                  // direct
      "payload:\n  - '+.both.test'\n  - 'exact.proxy.test'\n"));            // proxy
}

// A record counts only if level, the proxy's log target and the whole message text all match
// exactly; a message that merely contains the text does not count.
bool has_record(const qe::log::ScopedCapture& c, qe::log::Level level, const std::string& message) {
  for (const auto& r : c.records())
    if (r.level == level && r.target == "quillvane_macos::dns_proxy" && r.message == message) return true;
  return false;
}

// Proxy on a free loopback port with a proxy and a direct fake upstream.
class DnsProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { start(qt::FakeDnsUpstream::Mode::Answer); }

  // The upstreams are started first so their kernel-chosen endpoints can be passed on. The
  // Endpoints are given in the order listen, proxy, direct. A failing ASSERT here returns only
  // from start(), and the test still reports the failure.
  void start(qt::FakeDnsUpstream::Mode proxy_mode) {
    auto p = qt::FakeDnsUpstream::start("127.0.0.1", 0, proxy_mode, {192, 0, 2, 1});
    auto d = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Answer, {198, 51, 100, 2});
    ASSERT_TRUE(p.ok() && d.ok());
    proxy_up_ = std::move(p).value();
    direct_up_ = std::move(d).value();
    port_ = qt::free_udp_port();
    listen_ = "127.0.0.1:" + std::to_string(port_);
    runner_.start(test_rules(), {listen_, proxy_up_->endpoint(), direct_up_->endpoint()});
    ASSERT_TRUE(eventually([&] { return has_record(capture_, qe::log::Level::Info, "本地 DNS 代理已启动（" + listen_ + "）"); }, 5s));
  }

  // Members are destroyed in reverse order, so runner_ stops and joins its threads before the
  // upstreams and the log capture it writes to are destroyed.
  qe::log::ScopedCapture capture_;
  std::unique_ptr<qt::FakeDnsUpstream> proxy_up_, direct_up_;
  std::uint16_t port_ = 0;
  std::string listen_;
  ProxyRunner runner_;
};

// direct names the upstream expected to receive the query; debug_line is the exact DEBUG message
// the proxy must log for it.
struct RouteCase {
  const char* what;
  Bytes query;
  bool direct;
  std::string debug_line;
};

// A 12-byte header with no question bytes, so no name can be read; it is expected to go to the
// proxy upstream and log an empty name.
Bytes header_only() { return {0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}; }

}  // namespace

TEST_F(DnsProxyTest, RoutesEachQueryByTheRulesAndPassesTheReplyBackUnchanged) {
  // Mixed-case names are logged lower-cased. Control characters are logged as escapes. A datagram
  // whose only label (5, "alpha") has no closing zero byte is sent to the proxy upstream with an
  // empty name.
  const RouteCase cases[] = {
      {"direct list only", qt::make_dns_query(1, "B.Alpha.Test"), true, "DNS direct: b.alpha.test"},
      {"on both lists", qt::make_dns_query(2, "x.both.test"), false, "DNS proxy:  x.both.test"},
      {"proxy exact", qt::make_dns_query(3, "exact.proxy.test"), false, "DNS proxy:  exact.proxy.test"},
      {"on neither list", qt::make_dns_query(4, "elsewhere.test"), false, "DNS proxy:  elsewhere.test"},
      {"12-byte datagram", header_only(), false, "DNS proxy:  "},
      {"control characters logged as escapes", qt::make_dns_query(5, "a\nB\x1b[31m\xC2\x85.alpha.test"), true,
       "DNS direct: a\\nb\\u{1b}[31m\\u{85}.alpha.test"},
      {"name running off the end", Bytes{0, 5, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'a', 'l', 'p', 'h', 'a'}, false,
       "DNS proxy:  "},
  };
  UdpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts are taken before each send, so every iteration checks only its own query even though
    // earlier cases hit the same upstreams.
    auto& upstream = c.direct ? *direct_up_ : *proxy_up_;
    auto& other = c.direct ? *proxy_up_ : *direct_up_;
    const auto before = upstream.query_count(), other_before = other.query_count();
    client.send_to(port_, c.query);
    const auto reply = client.receive(3s);
    ASSERT_TRUE(reply.has_value());
    // The expected reply is what this fake upstream builds for the exact query bytes, so equality
    // shows the proxy relayed the reply unchanged.
    EXPECT_EQ(*reply, qt::make_dns_reply(c.query, upstream.answer()));
    EXPECT_EQ(upstream.query_count(), before + 1);
    EXPECT_EQ(upstream.queries().back(), c.query);  // forwarded byte for byte
    EXPECT_EQ(other.query_count(), other_before);
    EXPECT_TRUE(has_record(capture_, qe::log::Level::Debug, c.debug_line));
  }
}

TEST_F(DnsProxyTest, QueryLongerThan512BytesIsForwardedAsItsFirst512) {
  Bytes query = qt::make_dns_query(7, "elsewhere.test");
  // The query is padded with 0x5A to 600 bytes. The upstream must see exactly the first 512, and
  // the client still gets a reply.
  query.resize(600, 0x5A);
  UdpClient client;
  client.send_to(port_, query);
  ASSERT_TRUE(client.receive(3s).has_value());
  const Bytes want(query.begin(), query.begin() + 512);
  EXPECT_EQ(proxy_up_->queries().back(), want);
}

TEST_F(DnsProxyTest, ManyConcurrentQueriesAllGetTheirOwnReply) {
  constexpr int kQueries = 200;
  UdpClient client;
  // Query ids run from 0 to 199, so each reply can be matched to its query by id alone.
  for (int i = 0; i < kQueries; ++i) client.send_to(port_, qt::make_dns_query(static_cast<std::uint16_t>(i), "n.test"));
  std::set<int> ids;
  // The loop ends once all 200 ids are seen or a 3-second wait brings nothing. The set ignores a
  // repeated reply, so it cannot make up for a missing one.
  while (auto r = client.receive(3s)) {
    // The id is the first two bytes, big-endian: bytes 0x00, 0xC7 give 199.
    ids.insert((*r)[0] << 8 | (*r)[1]);
    if (ids.size() == kQueries) break;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kQueries));
}

TEST_F(DnsProxyTest, RefusedUpstreamGivesOneWarnAndNoReply) {
  // Nothing listens on this port, so the proxy's forward is refused; the expected warning carries
  // that error text.
  const auto closed = qt::free_udp_port();
  // A second proxy is run so that its proxy upstream can be the closed port, while the fixture's
  // own proxy stays untouched; it logs into the fixture's capture_.
  ProxyRunner other;
  const auto port = qt::free_udp_port();
  other.start(test_rules(), {"127.0.0.1:" + std::to_string(port), "127.0.0.1:" + std::to_string(closed),
                             direct_up_->endpoint()});
  ASSERT_TRUE(eventually([&] { return has_record(capture_, qe::log::Level::Info, "本地 DNS 代理已启动（127.0.0.1:" + std::to_string(port) + "）"); }, 5s));
  UdpClient client;
  client.send_to(port, qt::make_dns_query(9, "gone.test"));
  const std::string warn = "DNS 转发失败（gone.test → 127.0.0.1:" + std::to_string(closed) + "）: Connection refused";
  EXPECT_TRUE(eventually([&] { return has_record(capture_, qe::log::Level::Warn, warn); }, 3s));
  // The warning has already been logged, so a short wait is enough to show that no reply is sent.
  EXPECT_FALSE(client.receive(200ms).has_value());
}

class DnsProxySilentUpstreamTest : public DnsProxyTest {
 protected:
  // Silent mode receives queries but never answers them.
  void SetUp() override { start(qt::FakeDnsUpstream::Mode::Silent); }
};

TEST_F(DnsProxySilentUpstreamTest, UpstreamThatNeverAnswersTimesOutAfterFiveSeconds) {
  UdpClient client;
  const auto sent = std::chrono::steady_clock::now();
  client.send_to(port_, qt::make_dns_query(5, "slow.test"));
  const std::string warn = "DNS 转发失败（slow.test → " + proxy_up_->endpoint() + "）: DNS 超时";
  ASSERT_TRUE(eventually([&] { return has_record(capture_, qe::log::Level::Warn, warn); }, 8s));
  // 4900 ms rather than 5000 leaves room for timer and clock granularity; a single upstream query
  // shows that the proxy does not retry.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 4900ms);
  EXPECT_FALSE(client.receive(200ms).has_value());
  EXPECT_EQ(proxy_up_->query_count(), 1u);
}

// A burst at a silent upstream: the proxy forwards no more queries than its
// bound (half the descriptor limit here), drops the rest with one warning,
// and so never runs out of descriptors.
TEST(DnsProxyBound, BurstAtASilentUpstreamForwardsAtMostTheBoundAndWarnsOnce) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The destructor puts the original limit back on every exit, including an ASSERT return. restore
  // is declared before runner, so the proxy is torn down before the limit is raised again.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  qe::log::ScopedCapture capture;
  auto silent = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Silent);
  ASSERT_TRUE(silent.ok());
  const auto port = qt::free_udp_port();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  ProxyRunner runner;
  // The same silent upstream serves as both proxy and direct, so every forwarded query shows up in
  // its count whichever way it was routed.
  runner.start(test_rules(), {listen, (*silent)->endpoint(), (*silent)->endpoint()});
  ASSERT_TRUE(eventually([&] { return has_record(capture, qe::log::Level::Info, "本地 DNS 代理已启动（" + listen + "）"); }, 5s));

  UdpClient client;
  for (int i = 0; i < 300; ++i) {
    client.send_to(port, qt::make_dns_query(static_cast<std::uint16_t>(i), "n.test"));
    // A 20 ms pause after every 50 sends lets the proxy drain its socket, so the 300 queries reach
    // it instead of being lost in the kernel.
    if (i % 50 == 49) std::this_thread::sleep_for(20ms);  // within the socket's receive buffer
  }
  const std::string warn = "DNS 代理待答查询已达上限 100，丢弃新查询";
  ASSERT_TRUE(eventually([&] { return has_record(capture, qe::log::Level::Warn, warn); }, 3s));
  // The extra wait gives any forwards past the bound time to arrive before the count is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ((*silent)->query_count(), 100u);
  std::size_t warnings = 0;
  for (const auto& r : capture.records()) warnings += r.message == warn;
  EXPECT_EQ(warnings, 1u);
  EXPECT_FALSE(runner.wait_result(0ms).has_value()) << "the proxy stopped";
}

TEST(DnsProxyBind, PortTakenEndsRunWithTheBindErrorAndLogsNothing) {
  // Binding to port zero lets the kernel pick a port, and getsockname reads it back; holding that
  // port makes the proxy's own bind fail.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string listen = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  qe::log::ScopedCapture capture;
  ProxyRunner runner;
  // The upstream endpoints are never contacted, because run() ends at the bind.
  runner.start(test_rules(), {listen, "127.0.0.1:9", "127.0.0.1:9"});
  const auto result = runner.wait_result(5s);
  ::close(holder);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  // The error chain holds exactly one entry, built from the listen address and the OS bind error.
  EXPECT_EQ(result->error().chain(), std::vector<std::string>{"绑定 " + listen + " 失败（需要 root）: Address already in use"});
  // The rules' own INFO line only; nothing from the proxy.
  for (const auto& r : capture.records()) EXPECT_NE(r.target, "quillvane_macos::dns_proxy") << r.message;
}

TEST_F(DnsProxyTest, DigGetsTheAnswerOfTheChosenUpstream) {
  const auto dig = [&](const std::string& name) {
    // +short makes dig print only the answer address, one per line, which is compared with each
    // fake upstream's configured address.
    return qt::run_command({"dig", "@127.0.0.1", "-p", std::to_string(port_), name, "A", "+tries=1", "+time=3",
                            "+short"},
                           10s);
  };
  const auto direct = dig("www.alpha.test");
  ASSERT_TRUE(direct.ok()) << direct.output;
  EXPECT_EQ(direct.output, "198.51.100.2\n");
  const auto proxied = dig("www.elsewhere.test");
  ASSERT_TRUE(proxied.ok()) << proxied.output;
  EXPECT_EQ(proxied.output, "192.0.2.1\n");
  EXPECT_TRUE(has_record(capture_, qe::log::Level::Debug, "DNS direct: www.alpha.test"));
  EXPECT_TRUE(has_record(capture_, qe::log::Level::Debug, "DNS proxy:  www.elsewhere.test"));
}

// With the default filter (info) the per-query DEBUG lines stay out of the
// output while the proxy's INFO line is written.
TEST(DnsProxyOutput, DefaultFilterHidesTheDebugLines) {
  std::mutex mu;
  std::vector<std::string> lines;
  qe::log::Settings settings;
  settings.colour = false;
  settings.filter = qe::log::Filter::parse(std::nullopt);
  // The sink runs on proxy threads, so lines are appended under mu; snapshot copies them under the
  // same lock before they are searched.
  settings.sink = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  qe::log::install(std::move(settings));
  const auto snapshot = [&] {
    std::lock_guard lock(mu);
    return lines;
  };
  const auto contains = [&](std::string_view needle) {
    for (const auto& l : snapshot())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  };
  {
    // The proxy lives in this block, so its threads are joined before the checks below, and no
    // late DEBUG line can arrive afterwards.
    auto up = qt::FakeDnsUpstream::start("127.0.0.1", 0, qt::FakeDnsUpstream::Mode::Answer);
    ASSERT_TRUE(up.ok());
    const auto port = qt::free_udp_port();
    ProxyRunner runner;
    runner.start(test_rules(), {"127.0.0.1:" + std::to_string(port), (*up)->endpoint(), (*up)->endpoint()});
    ASSERT_TRUE(eventually([&] { return contains(" INFO quillvane_macos::dns_proxy: 本地 DNS 代理已启动"); }, 5s));
    UdpClient client;
    client.send_to(port, qt::make_dns_query(1, "www.alpha.test"));
    EXPECT_TRUE(client.receive(3s).has_value());
  }
  EXPECT_FALSE(contains("DNS direct:"));
  EXPECT_FALSE(contains("DEBUG"));
  // The global logging setup is rebuilt from the environment, so later tests do not inherit this
  // sink.
  qe::log::install(qe::log::settings_from(qe::process_environment()));
}
