// Runs a program as a child process with exactly the given arguments and
// environment, and collects its output and exit status (for tests).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::testing {

struct ChildResult {
  int status = -1;   // exit status, or -1 when it did not exit normally
  int signal = 0;    // terminating signal, if any
  std::string out;   // standard output
  std::string err;   // standard error
};

struct ChildLimits {
  std::chrono::seconds time{20};                  // killed when it runs longer
  std::optional<std::size_t> address_space_bytes;  // RLIMIT_AS of the child
};

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const ChildLimits& limits = {});

}  // namespace quillvane::testing
