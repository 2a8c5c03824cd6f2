// The engine's main body: the first set-up steps (TLS provider, logging,
// command line), then the start-up sequence, all in one coroutine on the
// runtime while the main thread helps run it.
#pragma once

#include <string>
#include <vector>

#include "startup/environment.hpp"
#include "startup/outcome.hpp"
#include "runtime/runtime.hpp"

namespace quillvane::engine {

// `argv` includes the program name. Returns when the main body has ended;
// the runtime's threads have left the io_context by then.
Outcome run_main_body(Runtime& runtime, std::vector<std::string> argv, EnvLookup env);

}  // namespace quillvane::engine
