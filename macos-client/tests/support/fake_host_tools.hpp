// A recording HostTools for unit tests: every call is kept, answers come from
// a script (`respond`), and asynchronous children end one posted handler
// later, so a batch started in one go really overlaps. It tracks how many
// children run at once.
#pragma once

#include "host/host_tools.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <string>
#include <vector>

namespace quillvane::engine::testing {

class FakeHostTools final : public HostTools {
 public:
  struct Call {
    Tool tool;
    std::vector<std::string> args;
    OutputMode mode;
  };
  // One start or end of an asynchronous child, in the order they happened.
  struct Event {
    bool start;
    std::size_t index;  // position among the asynchronous calls
  };
  using Responder = std::function<Result<ToolExit>(const Call&)>;

  FakeHostTools() = default;
  explicit FakeHostTools(asio::io_context& io) : io_(&io) {}

  // Answers every call (synchronous and asynchronous); default: exit 0, no output.
  Responder respond = [](const Call&) -> Result<ToolExit> { return ToolExit{true, 0, {}, {}}; };

  std::vector<Call> calls;        // synchronous runs, in order
  std::vector<Call> async_calls;  // asynchronous starts, in order
  std::vector<Event> events;
  std::size_t in_flight = 0;
  std::size_t peak_in_flight = 0;

  Result<ToolExit> run(Tool tool, const std::vector<std::string>& args, OutputMode mode) override {
    calls.push_back({tool, args, mode});
    return respond(calls.back());
  }

  void spawn_discarded(Tool tool, std::vector<std::string> args, ExitHandler on_exit) override {
    const std::size_t index = async_calls.size();
    async_calls.push_back({tool, std::move(args), OutputMode::Discarded});
    events.push_back({true, index});
    ++in_flight;
    if (in_flight > peak_in_flight) peak_in_flight = in_flight;
    auto answer = respond(async_calls.back());
    asio::post(*io_, [this, index, answer = std::move(answer), on_exit = std::move(on_exit)]() mutable {
      --in_flight;
      events.push_back({false, index});
      on_exit(std::move(answer));
    });
  }

 private:
  asio::io_context* io_ = nullptr;
};

// A successful exit printing `out` on stdout.
inline ToolExit printed(std::string out) { return ToolExit{true, 0, std::move(out), {}}; }
inline ToolExit exit_code(int code) { return ToolExit{true, code, {}, {}}; }

}  // namespace quillvane::engine::testing
