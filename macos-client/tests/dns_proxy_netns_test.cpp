// The proxy with its production endpoints (127.0.0.1:53, 8.8.8.8:53,
// 114.114.114.114:53) and the embedded rules, inside a private network
// namespace where both upstream addresses are fakes on the namespace's own
// loopback. Nothing leaves the namespace.
#include <gtest/gtest.h>

#include "dns/dns_proxy.hpp"
#include "dns_proxy_harness.hpp"
#include "log/logging.hpp"
#include "quillvane/testing/fake_dns_upstream.hpp"
#include "quillvane/testing/netns.hpp"

namespace qe = quillvane::engine;
namespace qt = quillvane::testing;
using namespace std::chrono_literals;

TEST(DnsProxyNetns, ProductionEndpointsAnswerDigByTheEmbeddedLists) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = qt::NetNamespace::create("dp");
  ASSERT_TRUE(ns.ok()) << ns.error().message();
  for (const char* addr : {"8.8.8.8/32", "114.114.114.114/32"})
    ASSERT_TRUE(ns->must({"ip", "addr", "add", addr, "dev", "lo"}).ok());

  auto entry = qt::ScopedNetnsEntry::enter(*ns);
  ASSERT_TRUE(entry.ok()) << entry.error().message();
  auto proxy_up = qt::FakeDnsUpstream::start("8.8.8.8", 53, qt::FakeDnsUpstream::Mode::Answer, {192, 0, 2, 1});
  auto direct_up = qt::FakeDnsUpstream::start("114.114.114.114", 53, qt::FakeDnsUpstream::Mode::Answer, {198, 51, 100, 2});
  ASSERT_TRUE(proxy_up.ok() && direct_up.ok());

  qe::log::ScopedCapture capture;
  qe::test::ProxyRunner runner;  // its threads start inside the namespace
  runner.start(std::make_shared<const qe::DomainRules>(qe::DomainRules::load()), qe::dns_proxy::Endpoints{});
  ASSERT_TRUE(qe::test::eventually(
      [&] {
        for (const auto& m : capture.messages())
          if (m == "本地 DNS 代理已启动（127.0.0.1:53）") return true;
        return false;
      },
      5s));

  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"mirror.astron.ac", "198.51.100.2\n"},  // direct list
      {"www.dell.ac", "192.0.2.1\n"},          // proxy list
      {"nowhere.invalid", "192.0.2.1\n"},      // neither: proxy upstream
  };
  for (const auto& c : cases) {
    const auto r = ns->exec({"dig", "@127.0.0.1", c.name, "A", "+tries=1", "+time=3", "+short"}, 10s);
    EXPECT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(r.output, c.want) << c.name;
  }
  EXPECT_EQ((*direct_up)->query_count(), 1u);
  EXPECT_EQ((*proxy_up)->query_count(), 2u);
}
