/*
 * Builds and drives a WrappedTool through files in one directory under /run. over() copies the
 * tool, writes the wrapper script and bind-mounts it on the tool's path. hold, slow and release
 * write the control files that the script checks on each run. runs reads the script's log, and the
 * destructor releases any held run and then detaches the mount.
 */
#include "wrapped_tool.hpp"

#include <sys/mount.h>

#include <fstream>
#include <thread>
#include <utility>

#include "quillvane/testing/private_host.hpp"

namespace quillvane::engine::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Order in the script: log "$*", then the slow check, then the hold check, then exec. A run is
// held only while no "held" file exists, so only the first matching run waits. The 600 polls of
// 0.1 s are the 60 s cap. The slow pattern is spliced unquoted into the case, so it matches as a
// shell pattern; the hold text is quoted and followed by *, so it matches as a literal prefix.
// exec replaces the shell, so output and exit status are the real tool's.
std::string wrapper_text(const fs::path& dir) {
  const std::string d = dir.string();
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$*\" >>" + d + "/runs\n"
         "if [ -e " + d + "/slow-seconds ]; then\n"
         "  case \"$*\" in\n"
         "    $(cat " + d + "/slow-pattern)) sleep \"$(cat " + d + "/slow-seconds)\" ;;\n"
         "  esac\n"
         "fi\n"
         "if [ -e " + d + "/hold ] && [ ! -e " + d + "/held ]; then\n"
         "  case \"$*\" in\n"
         "    \"$(cat " + d + "/hold)\"*)\n"
         "      : >" + d + "/held\n"
         "      i=0\n"
         "      while [ ! -e " + d + "/release ] && [ \"$i\" -lt 600 ]; do sleep 0.1; i=$((i + 1)); done ;;\n"
         "  esac\n"
         "fi\n"
         "exec " + d + "/real \"$@\"\n";
}

// Written whole under another name, then renamed: a wrapper running at the
// same time reads the old content or the new, never a part.
void write_file(const fs::path& path, const std::string& content) {
  // The temporary name sits in the same directory, so the rename stays within one filesystem.
  const fs::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << content;
  std::error_code ec;
  fs::rename(part, path, ec);
}

}  // namespace

Result<WrappedTool> WrappedTool::over(const std::string& tool) {
  // On the private tmpfs over /run, one directory per tool.
  const fs::path dir = fs::path("/run") / ("qv-wrapped-" + fs::path(tool).filename().string());
  std::error_code ec;
  // Clearing a directory left from an earlier wrapping of the same tool name drops its old log and
  // its hold, held and release files.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  // A failed create leaves ec set, so the copy is skipped and the single check below reports
  // either failure.
  if (!ec) fs::copy_file(tool, dir / "real", ec);
  if (ec) return Error("cannot copy " + tool + ": " + ec.message());
  write_file(dir / "wrapper", wrapper_text(dir));
  fs::permissions(dir / "real", fs::perms(0755), ec);
  fs::permissions(dir / "wrapper", fs::perms(0755), ec);
  // bind_over gives a reason only when it fails.
  if (auto why = quillvane::testing::bind_over(dir / "wrapper", tool)) return Error(*why);
  return WrappedTool(tool, dir);
}

// Emptying the source's tool_ makes its destructor return at once, so the mount is released and
// detached only once.
WrappedTool::WrappedTool(WrappedTool&& o) noexcept : tool_(std::exchange(o.tool_, {})), dir_(std::move(o.dir_)) {}

WrappedTool::~WrappedTool() {
  if (tool_.empty()) return;
  // Releasing first lets a wrapper still in its hold loop go on before the mount is lazily
  // detached.
  release();
  ::umount2(tool_.c_str(), MNT_DETACH);
}

void WrappedTool::hold(const std::string& prefix) const { write_file(dir_ / "hold", prefix); }

// Polls every 10 ms and checks once more after the deadline, so a hold reached just at the limit
// still counts.
bool WrappedTool::wait_until_held(std::chrono::seconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (!fs::exists(dir_ / "held") && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(dir_ / "held");
}

// The file is only created and never removed, which ends the wait of a held run.
void WrappedTool::release() const { std::ofstream(dir_ / "release"); }

void WrappedTool::slow(const std::string& pattern, int seconds) const {
  write_file(dir_ / "slow-pattern", pattern);
  write_file(dir_ / "slow-seconds", std::to_string(seconds));
}

// Before any run the log file is absent, so the result is empty.
std::vector<std::string> WrappedTool::runs() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "runs");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace quillvane::engine::testing
