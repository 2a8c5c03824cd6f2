// HostTools: the one way the engine starts other programs.
//
// The engine may run set-user-ID root inside the user's environment, so how it
// starts programs is a security boundary: each tool has one absolute path fixed
// at build time, arguments go as a vector (no shell), nothing is looked up on
// the search path, and the child gets a clean minimal environment.
#pragma once

#include <quillvane/core/result.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio {
class io_context;
}

namespace quillvane::engine {

enum class Tool { Route, Networksetup, Dscacheutil, Killall };
inline constexpr std::size_t kToolCount = 4;

// What happens to the child's standard streams.
enum class OutputMode {
  Captured,   // stdin empty; stdout and stderr collected into ToolExit
  Shared,     // stdin, stdout and stderr are the engine's own
  Discarded,  // stdin empty; stdout and stderr thrown away
};

// How a tool ended.
struct ToolExit {
  bool exited = false;  // true: normal exit with `code`; false: ended by signal `code`
  int code = 0;
  std::string out;  // Captured only
  std::string err;  // Captured only

  bool success() const { return exited && code == 0; }
};

// Absolute program path per tool.
using ToolPaths = std::array<std::string, kToolCount>;

// The build-time paths (build::kRoutePath and the others).
ToolPaths build_tool_paths();
std::string_view tool_name(Tool tool);

// The environment every child gets, nothing inherited.
const std::vector<std::string>& child_environment();

class HostTools {
 public:
  using ExitHandler = std::function<void(Result<ToolExit>)>;

  virtual ~HostTools() = default;

  // Runs the tool and waits for it, blocking the calling thread (run it on the
  // blocking pool when called from the runtime). A failure to start is the
  // operating-system error.
  virtual Result<ToolExit> run(Tool tool, const std::vector<std::string>& args, OutputMode mode) = 0;

  // Starts the tool with stdin empty and its output discarded, and returns at
  // once; `on_exit` is later posted to the tools' executor with how it ended
  // (or the start error). No thread blocks while the child runs.
  virtual void spawn_discarded(Tool tool, std::vector<std::string> args, ExitHandler on_exit) = 0;
};

// The real thing: posix_spawn with the given paths; exits are awaited on `io`.
// Production passes build_tool_paths(); tests may point tools at their own
// scripts.
std::unique_ptr<HostTools> make_system_host_tools(asio::io_context& io,
                                                  ToolPaths paths = build_tool_paths());

}  // namespace quillvane::engine
