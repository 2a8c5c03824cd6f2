// The test node's listener: binds, announces its address on standard output
// ("listening on 127.0.0.1:40123"), and serves each client in a session.
#pragma once

#include "node_options.hpp"

namespace quillvane::testnode {

// Runs until SIGINT or SIGTERM (or after one connection with --once);
// returns the process exit status.
int run_node(const NodeOptions& options);

}  // namespace quillvane::testnode
