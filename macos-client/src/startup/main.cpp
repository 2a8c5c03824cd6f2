// quillvane-macos: builds the runtime, runs the main body on it, releases
// it and exits with the status the ending maps to.
#include <csignal>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

#include "startup/abort.hpp"
#include "startup/environment.hpp"
#include "startup/main_body.hpp"
#include "runtime/runtime.hpp"

using namespace quillvane::engine;

namespace {
int fail(const std::string& message) {
  const std::string text = abort_text(message);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return kAbortStatus;
}

int run(int argc, char** argv) {
  // Set-user-ID root, the engine would otherwise create files (and its tools
  // theirs) with whatever umask the caller chose.
  ::umask(022);
  // A reader of the output that has gone (`quillvane-macos | tee log` after
  // the terminal ended tee) must not kill the engine in its teardown: the
  // write fails instead and the line is dropped. The tools it starts get the
  // default back.
  std::signal(SIGPIPE, SIG_IGN);
  // Lines reach the log file as soon as they are complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const EnvLookup env = process_environment();

  auto workers = worker_count(env(kWorkerThreadsEnvVar));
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
