// What ends a run: Ctrl+C, SIGTERM, SIGHUP (the terminal closed) or the end
// of the relay, whichever comes first.
//
// The signals keep their default disposition (the process dies on the spot,
// nothing undone) until they are watched, which the engine does before its
// first change to the host. From then on they stay caught for the life of the
// process, so a signal during the start-up waits for the step under way and
// a second signal during the teardown is absorbed.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <quillvane/core/result.hpp>

#include <memory>
#include <string_view>

namespace quillvane::engine {

enum class EndCause { CtrlC, Sigterm, Sighup, RelayEnded };

class EndWatch {
 public:
  explicit EndWatch(asio::any_io_executor executor);
  // Leaves both signals ignored rather than back at their default.
  ~EndWatch();
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // Runs `relay` as a task of its own on `executor` (the one its device and
  // stream belong to, so that it goes down together with them); its end is
  // one of the events. It is never stopped: when a signal wins, it goes on
  // until the process exits.
  void spawn_relay(const asio::any_io_executor& executor, asio::awaitable<void> relay);

  // Catches SIGTERM from now on; fails when the handler cannot be registered.
  Status watch_sigterm();
  // Catches SIGHUP from now on, ending the run like SIGTERM.
  Status watch_sighup();
  // Catches SIGINT from now on; a failure to do so counts as a Ctrl+C.
  void watch_sigint();

  // Whether a watched signal has come (or the SIGINT watch failed); safe
  // from any thread.
  bool signalled() const;
  // Whether the run is to end: a signal came or the relay ended (which may
  // happen before the tunnel is up: the relay starts with the first routes);
  // safe from any thread.
  bool ended() const;

  // Catches SIGINT unless it is watched already, then waits for the first
  // event and logs its line. When several are ready at once, one of them is
  // picked at random.
  asio::awaitable<EndCause> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillvane::engine
