// A node that never answers: inside a private namespace, SYNs go out of one
// end of a veth pair to a fixed hardware address that the other end (which
// has no address) silently drops, so the probe ends only by its time-out.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "model/LatencyProbe.hpp"
#include "quillvane/testing/netns.hpp"

namespace quillvane::app {
namespace {

using quillvane::testing::NetNamespace;
using quillvane::testing::ScopedNetnsEntry;

TEST(TcpPingNetns, SilentNodeGivesMinusOneAfterThreeSeconds) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = NetNamespace::create("png");
  ASSERT_TRUE(ns) << ns.error().message();
  const std::string out = quillvane::testing::unique_name("qpa");
  const std::string sink = quillvane::testing::unique_name("qpb");
  ASSERT_TRUE(ns->must({"ip", "link", "add", out, "type", "veth", "peer", "name", sink}));
  ASSERT_TRUE(ns->must({"ip", "link", "set", out, "up"}));
  ASSERT_TRUE(ns->must({"ip", "link", "set", sink, "up"}));
  ASSERT_TRUE(ns->must({"ip", "addr", "add", "10.77.0.1/24", "dev", out}));
  ASSERT_TRUE(ns->must({"ip", "neigh", "add", "10.77.0.2", "lladdr", "02:00:00:00:77:02", "dev", out, "nud", "permanent"}));

  int deliveries = 0;
  qint64 result = -2;
  std::chrono::milliseconds elapsed{0};
  // The probe's socket must be made inside the namespace: run it on a thread
  // that has entered it, with an event loop of its own.
  std::thread prober([&] {
    auto entry = ScopedNetnsEntry::enter(*ns);
    if (!entry) return;
    QEventLoop loop;
    QObject context;
    const auto start = std::chrono::steady_clock::now();
    tcpPing(QStringLiteral("10.77.0.2"), 443, &context, [&](qint64 ms) {
      ++deliveries;
      result = ms;
      elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // A little longer, so a second delivery would be seen.
      QTimer::singleShot(500, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  });
  prober.join();
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(result, -1);
  EXPECT_GE(elapsed.count(), 2900);
  EXPECT_LE(elapsed.count(), 5000);
}

}  // namespace
}  // namespace quillvane::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
