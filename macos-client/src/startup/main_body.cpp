/*
 * Runs the engine's main coroutine on the runtime and turns every way it can end into an Outcome.
 * The coroutine first selects the TLS provider, then installs logging from the environment, then
 * parses the command line, and only then runs the engine. run_main_body spawns the coroutine on
 * the runtime's io_context and blocks in run_until_stopped. The completion handler stores the
 * result and then stops the runtime.
 */
#include "startup/main_body.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <optional>

#include "startup/engine.hpp"
#include "log/logging.hpp"
#include "tls/tls_provider.hpp"

namespace quillvane::engine {

namespace {

asio::awaitable<Outcome> main_body(Runtime& runtime, std::vector<std::string> argv, EnvLookup env) {
  if (auto provider = select_tls_provider(); !provider.ok()) {
    // The provider error's chain is joined with ": ", giving for example "outer: inner". Logging
    // is not installed yet, so this failure leaves as an Aborted message.
    co_return Aborted{fmt::format("{}", fmt::join(provider.error().chain(), ": "))};
  }
  log::install(log::settings_from(env));

  auto parsed = Config::parse(argv, env);
  // Help or a rejected command line ends the run here with its prepared texts, and the engine is
  // never started.
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) co_return std::move(*exit);
  const Config config = std::get<Config>(std::move(parsed));

  co_return co_await run_engine(config, runtime);
}

}  // namespace

Outcome run_main_body(Runtime& runtime, std::vector<std::string> argv, EnvLookup env) {
  std::optional<Outcome> outcome;
  asio::co_spawn(runtime.io(), main_body(runtime, std::move(argv), std::move(env)),
                 [&](std::exception_ptr failure, Outcome result) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       outcome = Aborted{std::string("the main task failed: ") + e.what()};
                     } catch (...) {
                       outcome = Aborted{"the main task failed"};
                     }
                   } else {
                     outcome = std::move(result);
                   }
                   // Stopping the runtime here is what lets run_until_stopped below return.
                   runtime.stop();
                 });
  runtime.run_until_stopped();
  // The outcome is set only inside the handler, so this case covers a runtime that stopped before
  // the handler ran.
  if (!outcome) return Aborted{"the main task did not finish"};
  return std::move(*outcome);
}

}  // namespace quillvane::engine
