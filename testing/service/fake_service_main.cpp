// quillvane-fake-service: the fake of the service's API as a small program
// for the demo and manual runs. Listens on 127.0.0.1, prints its base URL,
// serves until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>

#include <csignal>
#include <fstream>
#include <iostream>

#include "FakeService.hpp"
#include "SampleData.hpp"

namespace {

// Example: "a@b:pw:Neo" gives email "a@b", password "pw" and nickname "Neo", while "a@b:pw" gives
// no nickname. A password cannot contain ':'; anything after the second colon, including further
// colons, becomes the nickname.
quillvane::testing::FakeUser parseUser(const std::string& spec) {
  // email:password[:nickname]
  const auto first = spec.find(':');
  // main calls this inside its try block, so a spec without a colon prints "Error: ..." and exits
  // with 1.
  if (first == std::string::npos) throw CLI::ValidationError("--user", "expected email:password[:nickname]");
  quillvane::testing::FakeUser user;
  user.email = spec.substr(0, first);
  const auto second = spec.find(':', first + 1);
  user.password = spec.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (second != std::string::npos) user.nickname = spec.substr(second + 1);
  return user;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Fake of the Quillvane service API (loopback only)"};
  uint16_t port = 0;
  bool https = false;
  std::string caOut;
  std::vector<std::string> users;
  std::string nodeHost = "127.0.0.1";
  int64_t nodePort = 443;
  std::string nodeSni;
  std::string psk;
  bool noSubscription = false;
  int sampleNodes = 0;
  std::string planName;
  app.add_option("--port", port, "Port on 127.0.0.1 (0: any free port)");
  app.add_flag("--https", https, "Serve HTTPS with a freshly generated test CA");
  app.add_option("--ca-out", caOut, "With --https: write the test CA certificate (PEM) here");
  app.add_option("--user", users, "Account email:password[:nickname] (repeatable)");
  app.add_option("--node-host", nodeHost, "Host of the one node in the list");
  app.add_option("--node-port", nodePort, "Port of that node");
  app.add_option("--node-sni", nodeSni, "TLS server name of that node");
  app.add_option("--psk", psk, "Pre-shared key text handed out with the node list");
  app.add_flag("--no-subscription", noSubscription, "Accounts have no subscription");
  app.add_option("--sample-nodes", sampleNodes,
                 "Real-looking nodes listed after that node: long names, offline ones (at closed loopback ports)")
      ->check(CLI::Range(0, 10000));
  app.add_option("--plan-name", planName, "Plan name of the accounts' active subscription");
  CLI11_PARSE(app, argc, argv);

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started later inherit this mask, so SIGINT and SIGTERM can only be picked up by the
  // sigwait call below, not by their default handlers in some other thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    quillvane::testing::FakeService service({https, port});
    for (const std::string& spec : users) {
      auto user = parseUser(spec);
      // A plan name replaces the default subscription with an active one that ends at a fixed
      // date.
      if (!planName.empty()) {
        user.subscriptionJson = quillvane::testing::activeSubscriptionJson(planName, "2030-01-01T00:00:00Z");
      }
      // This runs after the plan-name step, so --no-subscription wins when both options are given.
      if (noSubscription) user.subscriptionJson.reset();
      service.addUser(std::move(user));
    }
    // A default node has id 1, so the sample nodes are numbered from 2.
    quillvane::testing::FakeNode node;
    node.host = nodeHost;
    node.port = nodePort;
    // An empty --node-sni leaves `sni` unset.
    if (!nodeSni.empty()) node.sni = nodeSni;
    std::vector<quillvane::testing::FakeNode> nodes{node};
    for (auto& sample : quillvane::testing::sampleNodes(sampleNodes, node.id + 1)) nodes.push_back(std::move(sample));
    service.setNodes(std::move(nodes));
    // An empty --psk leaves the service's own key unchanged.
    if (!psk.empty()) service.setPsk(psk);
    // Without --https, --ca-out is ignored.
    if (https && !caOut.empty()) std::ofstream(caOut) << service.caCertificatePem();
    // std::endl flushes, so a process reading standard output sees the URL at once.
    std::cout << service.baseUrl() << std::endl;
    int signal = 0;
    // Returns once a stop signal arrives; leaving the try block then destroys the service.
    sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
