// The engine's start-up sequence, run and teardown, from the node connection
// to the restored host. Called by the main body once the command line has
// been read; returns when the engine is to exit (success is status 0, an
// error goes to the fatal report and status 1).
#pragma once

#include <asio/awaitable.hpp>
#include <quillvane/core/result.hpp>

#include "startup/config.hpp"
#include "runtime/runtime.hpp"

namespace quillvane::engine {

asio::awaitable<Status> run_engine(const Config& config, Runtime& runtime);

}  // namespace quillvane::engine
