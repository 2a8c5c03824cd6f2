// Runs the engine binary as a child process inside a namespace, with its
// standard output (log lines) and standard error (the fatal report) apart.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "quillvane/testing/netns.hpp"

namespace quillvane::engine::testing {

struct EngineRun {
  int status = -1;     // exit status, 128+signal when killed
  bool timed_out = false;
  std::string out;     // standard output
  std::string err;     // standard error
};

// argv[0] is the program; the environment is the test's own with NO_COLOR=1
// and without the key and log-filter variables, plus `env` ("NAME=value").
EngineRun run_in_namespace(const quillvane::testing::NetNamespace& ns, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The messages of the INFO lines of `out` logged under `target`, in order.
std::vector<std::string> info_messages(const std::string& out, const std::string& target = "quillvane_macos");

}  // namespace quillvane::engine::testing
