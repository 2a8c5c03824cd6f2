// quillvane-macos: builds the runtime, runs the main body on it, releases
// it and exits with the status the ending maps to.
#include <csignal>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

#include "host/root_boundary.hpp"
#include "startup/abort.hpp"
#include "startup/environment.hpp"
#include "startup/inherited_state.hpp"
#include "startup/main_body.hpp"
#include "startup/outcome.hpp"
#include "runtime/runtime.hpp"

using namespace quillvane::engine;

namespace {
int fail(const std::string& message) {
  const std::string text = abort_text(message);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return kAbortStatus;
}

int run(int argc, char** argv) {
  open_standard_streams();
  const bool set_user_id = running_set_user_id();
  if (set_user_id) reset_caller_limits_and_signals();
  // Set-user-ID root, the engine would otherwise create files (and its tools
  // theirs) with whatever umask the caller chose.
  ::umask(022);
  // A reader of the output that has gone (`quillvane-macos | tee log` after
  // the terminal ended tee) must not kill the engine in its teardown: the
  // write fails instead and the line is dropped. The tools it starts get the
  // default back.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit that cannot be raised makes a write fail with its
  // error, which the step reports, rather than end the engine mid-change.
  std::signal(SIGXFSZ, SIG_IGN);
  // Lines reach the log file as soon as they are complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // Before the caller's environment sizes anything that root pays for.
  if (auto allowed = check_root_use(); !allowed) return finish(Outcome{std::move(allowed)}, stdout, stderr);
  const EnvLookup env = process_environment();

  // Set-user-ID, the count is not the caller's to choose.
  auto workers = worker_count(set_user_id ? std::nullopt : env(kWorkerThreadsEnvVar));
  if (!workers.ok()) return fail(workers.error().message());
  auto runtime = Runtime::create(*workers);
  if (!runtime.ok()) return fail("Failed building the Runtime: " + runtime.error().chain().back());

  Outcome outcome = run_main_body(**runtime, std::vector<std::string>(argv, argv + argc), env);
  runtime->reset();
  return finish(outcome, stdout, stderr);
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
