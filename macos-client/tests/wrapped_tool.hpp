// One of the build's stand-ins wrapped for a test, in the test's own mount
// namespace: a shell wrapper bind-mounted over it runs a copy of it. Every
// run appends its arguments to a log first; a run that matches the slowed
// pattern sleeps before it goes on; the first run whose arguments begin with
// the held prefix waits (at most 60 s) until the test releases it. The engine
// starts its tools with a clean environment, so the wrapper reads what to do
// from files beside it, and a change takes effect from the next run on.
#pragma once

#include <quillvane/core/result.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillvane::engine::testing {

class WrappedTool {
 public:
  // Wraps `tool` (an absolute path of the build) until destroyed.
  static Result<WrappedTool> over(const std::string& tool);

  WrappedTool(WrappedTool&& o) noexcept;
  WrappedTool& operator=(WrappedTool&&) = delete;
  ~WrappedTool();

  // Holds the first run whose arguments, joined by blanks, begin with `prefix`.
  void hold(const std::string& prefix) const;
  bool wait_until_held(std::chrono::seconds limit) const;
  void release() const;

  // Every run whose arguments, joined by blanks, match the shell pattern
  // `pattern` sleeps `seconds` first.
  void slow(const std::string& pattern, int seconds) const;

  // The arguments of every run so far, each run's joined by blanks, in the
  // order the runs began.
  std::vector<std::string> runs() const;

 private:
  WrappedTool(std::string tool, std::filesystem::path dir) : tool_(std::move(tool)), dir_(std::move(dir)) {}
  std::string tool_;
  std::filesystem::path dir_;
};

}  // namespace quillvane::engine::testing
