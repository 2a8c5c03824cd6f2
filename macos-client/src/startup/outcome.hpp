// How a run of the engine ends, and the exit status each ending maps to:
// success 0; an error 1 (fatal report on standard error); help 0 and a
// rejected command line 2 (their texts already prepared); an abort 101.
#pragma once

#include <quillvane/core/result.hpp>

#include <cstdio>
#include <string>
#include <variant>

#include "startup/config.hpp"

namespace quillvane::engine {

struct Aborted {
  std::string message;
};

using Outcome = std::variant<Status, CommandLineExit, Aborted>;

// Writes what the ending has to say to `out` / `err` and returns the status.
int finish(const Outcome& outcome, std::FILE* out, std::FILE* err);

}  // namespace quillvane::engine
