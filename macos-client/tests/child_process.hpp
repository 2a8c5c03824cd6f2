// Runs a program as a child process with exactly the given arguments and
// environment, and collects its output and exit status (for tests).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillvane::testing {

struct ChildResult {
  int status = -1;   // exit status, or -1 when it did not exit normally
  int signal = 0;    // terminating signal, if any
  std::string out;   // standard output
  std::string err;   // standard error
};

// The child is killed when it runs longer than `limit`.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace quillvane::testing
