// A second engine started by hand beside a running one, in a private host:
// it ends with the fatal report and status 1 before it changes anything, so
// the first engine keeps its routes, DNS and recovery files (and the file
// that names it as the host's engine), and its own teardown still gives the
// host back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <quillvane/build_config.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_lock.hpp"
#include "private_engine_host.hpp"

namespace quillvane::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::catches;
using testing::HostState;
using testing::PrivateEngineHost;

using namespace std::chrono_literals;

const std::string kTunnelUp = "VPN 隧道已启动";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the file naming the host's engine says for the process `pid`: its id
// and its start time (the 22nd field of /proc/PID/stat).
std::string holder_text(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::to_string(pid) + " " + field + "\n";
}

std::string holder_file() { return std::string(build::kRecoveryDir) + "/engine.pid"; }

struct SecondEngineCase {
  const char* name;
  std::vector<std::string> first;
  std::vector<std::string> second;
};

class SecondEngineE2e : public ::testing::TestWithParam<SecondEngineCase> {
 protected:
  void SetUp() override {
    if (auto why = PrivateEngineHost::enter()) GTEST_SKIP() << "cannot make a private host here: " << *why;
    QV_SKIP_WITHOUT_NETNS();
  }
};

TEST_P(SecondEngineE2e, EndsWithoutTouchingTheHostOfTheFirst) {
  const SecondEngineCase& c = GetParam();
  auto host = PrivateEngineHost::create();
  ASSERT_TRUE(host) << host.error().message();
  const HostState before = host->state();

  auto first = host->start_engine(c.first);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->wait_for_output(kTunnelUp, 120s)) << first->output();
  const HostState held = host->state();
  ASSERT_NE(held, before);
  EXPECT_EQ(read_text(holder_file()), holder_text(first->pid()));

  auto second = host->start_engine(c.second);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->wait(60s), 1) << second->output();
  EXPECT_THAT(second->output(), HasSubstr(std::string("Error: ") + kHostHeldMessage + "\n"));
  EXPECT_THAT(second->output(), Not(HasSubstr("当前默认网关")));
  EXPECT_EQ(host->state(), held);
  EXPECT_EQ(read_text(holder_file()), holder_text(first->pid())) << "still the first engine's";

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!catches(first->pid(), SIGTERM) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(120s), 0) << first->output();
  EXPECT_EQ(host->state(), before);
  EXPECT_FALSE(std::ifstream(holder_file()).is_open()) << "removed by its holder";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SecondEngineE2e,
    ::testing::Values(SecondEngineCase{"SafeBesideSafe", {"--route-all"}, {"--route-all"}},
                      SecondEngineCase{"SmartBesideSafe", {"--route-all"}, {"--smart"}},
                      SecondEngineCase{"SafeBesideSmart", {"--smart"}, {"--route-all"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quillvane::engine
