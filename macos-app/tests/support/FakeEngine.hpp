// An engine that exists only in the test, for the engine control's seams: its
// launch writes a chosen text into the engine log and hands out a made-up
// process id; it "runs" until it gets SIGTERM or the test ends it. Another
// engine of made-up id may be said to hold the host. The
// privilege set-up can be refused or held until released (or the app quits,
// which ends it as it ends a real prompt), to keep a connect in its preparing
// state.
#pragma once

#include <QByteArray>
#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unistd.h>

#include "model/engine/EngineController.hpp"

namespace quillvane::app::test {

class FakeEngine : public std::enable_shared_from_this<FakeEngine> {
 public:
  // Ids no process of this test has: the seams never signal a real process.
  static constexpr qint32 kFirstPid = 3'900'000;

  // What each launch writes into the engine log; the tunnel-up line unless
  // set, nothing when empty.
  void setOutput(QByteArray text) {
    std::unique_lock lock(m_mutex);
    m_output = std::move(text);
  }
  void refusePrivileges() {
    std::unique_lock lock(m_mutex);
    m_privileges = false;
  }
  void holdPrivileges() {
    std::unique_lock lock(m_mutex);
    m_holding = true;
  }
  void releasePrivileges() {
    std::unique_lock lock(m_mutex);
    m_holding = false;
    m_released.notify_all();
  }
  // The engine ends by itself.
  void end(qint32 pid) {
    std::unique_lock lock(m_mutex);
    m_running.remove(pid);
  }
  // The engine `pid` holds the host from now on; none when empty.
  void holdHost(std::optional<qint32> pid) {
    std::unique_lock lock(m_mutex);
    m_hostHolder = pid;
  }
  int launches() const {
    std::unique_lock lock(m_mutex);
    return m_launches;
  }
  // The engine launched as `pid` runs: it has neither ended nor had SIGTERM.
  bool running(qint32 pid) const {
    std::unique_lock lock(m_mutex);
    return m_running.contains(pid);
  }

  // The seams: this engine, `files`, and root commands that record.
  EngineSeams seams(EngineFiles files, std::shared_ptr<platform::RootCommands> root) {
    std::shared_ptr<FakeEngine> self = shared_from_this();
    return EngineSeams{
        .launch = [self](const platform::EngineLaunch& launch) { return self->launch(launch); },
        .signalling = EngineSignalling{.terminate =
                                           [self](const platform::KnownProcess& engine) {
                                             self->end(engine.pid);
                                             return 0;
                                           },
                                       .isRunning = [self](const platform::KnownProcess& engine) {
                                         return self->running(engine.pid);
                                       },
                                       .hostEngine = [self] { return self->hostHolder(); }},
        .privileges = [self](const QString&, std::stop_token quitting) { return self->setUp(quitting); },
        .rootCommands = std::move(root),
        .files = std::move(files),
    };
  }

 private:
  platform::LaunchOutcome launch(const platform::EngineLaunch& launch) {
    std::unique_lock lock(m_mutex);
    if (!m_output.isEmpty() && ::write(launch.outputFd, m_output.constData(), static_cast<size_t>(m_output.size())) < 0) {
      return platform::LaunchOutcome{.pid = std::nullopt, .error = QStringLiteral("cannot write the log")};
    }
    const qint32 pid = kFirstPid + m_launches++;
    m_running.insert(pid);
    return platform::LaunchOutcome{.pid = pid, .error = QString()};
  }
  std::optional<platform::KnownProcess> hostHolder() const {
    std::unique_lock lock(m_mutex);
    if (!m_hostHolder) return std::nullopt;
    return platform::KnownProcess{.pid = *m_hostHolder, .startTime = 1, .program = QStringLiteral("quillvane-macos")};
  }
  // A quit ends the wait as it ends a real prompt: refused.
  bool setUp(std::stop_token quitting) {
    std::unique_lock lock(m_mutex);
    if (!m_released.wait(lock, quitting, [this] { return !m_holding; })) return false;
    return m_privileges;
  }

  mutable std::mutex m_mutex;
  std::condition_variable_any m_released;
  QByteArray m_output = "VPN 隧道已启动\n";
  bool m_privileges = true;
  bool m_holding = false;
  int m_launches = 0;
  QSet<qint32> m_running;
  std::optional<qint32> m_hostHolder;
};

}  // namespace quillvane::app::test
