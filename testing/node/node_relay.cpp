// Relay mode: not built yet. The option exists so scripts can ask for it;
// a node asked to relay says so and ends the session.
#include "node_relay.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace quillvane::testnode {

void add_relay_options(CLI::App& app, RelayOptions& options) {
  app.add_flag("--relay", options.enabled, "relay Data frames to and from a TUN device of the node's own");
}

asio::awaitable<void> run_relay(RelayContext /*context*/, const RelayOptions& /*options*/) {
  std::fprintf(stderr, "testnode: relay mode is not available in this build\n");
  co_return;
}

}  // namespace quillvane::testnode
