/*
 * Turns an Outcome into its text on standard output or standard error and its exit status, with
 * one Finisher overload for each alternative of the variant.
 */
#include "startup/outcome.hpp"

#include <string_view>

#include "startup/abort.hpp"
#include "startup/fatal_report.hpp"

namespace quillvane::engine {

namespace {
void put(std::FILE* stream, std::string_view text) {
  // An empty text writes and flushes nothing, so a help exit with no error text leaves err
  // untouched.
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushing after each text keeps the texts on out and err in the order they were written.
  std::fflush(stream);
}

struct Finisher {
  std::FILE* out;
  std::FILE* err;

  int operator()(const Status& status) const {
    if (status.ok()) return 0;
    put(err, render_fatal_report(status.error()));
    return 1;
  }
  int operator()(const CommandLineExit& exit) const {
    put(out, exit.out);
    put(err, exit.err);
    return exit.status;
  }
  int operator()(const Aborted& aborted) const {
    put(err, abort_text(aborted.message));
    return kAbortStatus;
  }
};
}  // namespace

int finish(const Outcome& outcome, std::FILE* out, std::FILE* err) {
  std::fflush(out);  // log lines already written come first
  return std::visit(Finisher{out, err}, outcome);
}

}  // namespace quillvane::engine
