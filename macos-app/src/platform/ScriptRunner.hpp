// Runs one AppleScript text through the system's script tool (on Linux our
// stand-in of it). A seam, so tests can record scripts instead of running them.
#pragma once

#include <QString>

#include <atomic>
#include <utility>

namespace quillvane::app::platform {

struct ScriptResult {
  bool success = false;  // the tool started and exited with code 0
  QString output;        // its standard output, UTF-8, trimmed; empty when not UTF-8
  QString error;         // its standard error the same way, or why it did not start
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // Blocks the calling thread until the script (and any dialog it shows)
  // has finished or the run is cancelled. Safe to call from any thread.
  virtual ScriptResult run(const QString& script) = 0;
  // Ends a run in progress, its dialog with it, and makes every later run
  // fail at once. For a quitting app, so a dialog nobody answers cannot keep
  // it alive. Any thread.
  virtual void cancel() {}
};

// The real runner: the tool at the build-time path (tests may name another
// program), started with "-e" and the script. A cancel kills the tool within
// a tenth of a second.
class OsascriptRunner final : public ScriptRunner {
 public:
  OsascriptRunner();
  explicit OsascriptRunner(QString program) : m_program(std::move(program)) {}

  ScriptResult run(const QString& script) override;
  void cancel() override { m_cancelled = true; }

 private:
  QString m_program;
  std::atomic<bool> m_cancelled = false;
};

}  // namespace quillvane::app::platform
