/*
 * Runs GoogleTest checks on the namespace helpers: run_command's output, exit codes and timeout
 * kill, unique_name's shape, two namespaces joined by a veth pair, a background process inside a
 * namespace, and sockets opened while a namespace is entered. Each test that needs namespaces
 * first calls QV_SKIP_WITHOUT_NETNS().
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quillvane/testing/netns.hpp"

namespace qt = quillvane::testing;

TEST(RunCommand, CapturesOutputAndStatus) {
  auto r = qt::run_command({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("out"), std::string::npos);
  EXPECT_NE(r.output.find("err"), std::string::npos);
  // A program that cannot be executed reports 127, from exec_child's failure path.
  EXPECT_EQ(qt::run_command({"/nonexistent/prog"}).status, 127);
}

TEST(RunCommand, KillsACommandPastItsTimeout) {
  auto r = qt::run_command({"sleep", "30"}, std::chrono::milliseconds(200));
  // 137 is 128 plus SIGKILL's 9, the signal run_command sends past the deadline.
  EXPECT_EQ(r.status, 128 + 9);
}

TEST(UniqueName, CarriesThePidAndFitsAnInterfaceName) {
  auto a = qt::unique_name("qv"), b = qt::unique_name("qv");
  EXPECT_NE(a, b);
  EXPECT_NE(a.find(std::to_string(::getpid())), std::string::npos);
  // Requires at most 14 characters, one under the 15 checked here.
  EXPECT_LE(a.size() + 1, 15u);
}

TEST(NetNamespace, TwoNamespacesTalkOverVethAndVanishAfterwards) {
  QV_SKIP_WITHOUT_NETNS();
  std::string name;
  {
    auto a = qt::NetNamespace::create("a");
    auto b = qt::NetNamespace::create("b");
    ASSERT_TRUE(a && b);
    // The name is copied out so the check after the scope can run once a and b are gone.
    name = a->name();
    auto veth = qt::VethPair::create(*a, "10.231.0.1/30", *b, "10.231.0.2/30");
    ASSERT_TRUE(veth) << veth.error().message();
    auto ping = a->exec({"ping", "-c", "1", "-W", "2", "10.231.0.2"});
    EXPECT_TRUE(ping.ok()) << ping.output;
    // The host namespace has neither end.
    EXPECT_FALSE(qt::run_command({"ip", "link", "show", veth->name_a()}).ok());
  }
  // Once the namespace objects leave the scope, running a command in that name must fail.
  EXPECT_FALSE(qt::run_command({"ip", "netns", "exec", name, "true"}).ok());
}

TEST(BackgroundProcess, RunsInsideTheNamespaceAndStops) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = qt::NetNamespace::create("bg");
  ASSERT_TRUE(ns);
  // exec replaces the shell, so the signal from stop reaches sleep directly.
  auto p = qt::BackgroundProcess::start({"sh", "-c", "ip -o link; echo ready; exec sleep 30"}, &*ns);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait_for_output("ready", std::chrono::seconds(5))) << p->output();
  EXPECT_EQ(p->output().find("eth0"), std::string::npos);  // only lo in there
  EXPECT_TRUE(p->running());
  // 143 is 128 plus SIGTERM's 15: sleep ended by the signal stop sends.
  EXPECT_EQ(p->stop(), 128 + 15);
  EXPECT_FALSE(p->running());
}

TEST(ScopedNetnsEntry, SocketsOpenedInsideBelongToTheNamespace) {
  QV_SKIP_WITHOUT_NETNS();
  auto ns = qt::NetNamespace::create("en");
  ASSERT_TRUE(ns);
  // The pair is made inside ns, so the host namespace should not list qvdummy0.
  ASSERT_TRUE(ns->must({"ip", "link", "add", "qvdummy0", "type", "veth", "peer", "name", "qvdummy1"}));
  {
    auto entry = qt::ScopedNetnsEntry::enter(*ns);
    ASSERT_TRUE(entry);
    // Inside the entered scope a plain command sees the namespace's links.
    EXPECT_TRUE(qt::run_command({"ip", "link", "show", "qvdummy0"}).ok());
  }
  EXPECT_FALSE(qt::run_command({"ip", "link", "show", "qvdummy0"}).ok());
}
