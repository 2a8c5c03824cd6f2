// A RootCommands that records every command instead of running it. It can
// hold route deletions until released, to keep a stop task in flight, and
// run a step of the test's own after each command.
#pragma once

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/RootCommands.hpp"

namespace quillvane::app::test {

class FakeRootCommands final : public platform::RootCommands {
 public:
  void routeDelete(const QStringList& arguments) override {
    std::function<void()> after;
    {
      std::unique_lock lock(m_mutex);
      m_released.wait(lock, [this] { return !m_holding; });
      m_commands << (QStringList{QStringLiteral("route"), QStringLiteral("delete")} + arguments).join(QLatin1Char(' '));
      after = m_afterEach;
    }
    if (after) after();
  }

  void runCleanupScript(const QString& script) override {
    std::function<void()> after;
    {
      std::unique_lock lock(m_mutex);
      m_commands << QStringLiteral("sh ") + script;
      after = m_afterEach;
    }
    if (after) after();
  }

  // `step` runs (on the command's thread) after each command from now on.
  void setAfterEach(std::function<void()> step) {
    std::unique_lock lock(m_mutex);
    m_afterEach = std::move(step);
  }

  // A list of its own: a copy sharing the recorded list's block would drop
  // its reference outside the lock while a stop job appends to that block
  // (Qt checks for sharing with a relaxed load).
  QStringList commands() const {
    std::unique_lock lock(m_mutex);
    QStringList copy;
    copy.reserve(m_commands.size());
    for (const QString& command : m_commands) copy << command;
    return copy;
  }

  void hold() {
    std::unique_lock lock(m_mutex);
    m_holding = true;
  }

  void release() {
    std::unique_lock lock(m_mutex);
    m_holding = false;
    m_released.notify_all();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_holding = false;
  QStringList m_commands;
  std::function<void()> m_afterEach;
};

}  // namespace quillvane::app::test
