// A RootCommands that records every command instead of running it. It can
// hold route deletions until released, to keep a stop task in flight.
#pragma once

#include <QStringList>

#include <condition_variable>
#include <mutex>

#include "platform/RootCommands.hpp"

namespace quillvane::app::test {

class FakeRootCommands final : public platform::RootCommands {
 public:
  void routeDelete(const QStringList& arguments) override {
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return !m_holding; });
    m_commands << (QStringList{QStringLiteral("route"), QStringLiteral("delete")} + arguments).join(QLatin1Char(' '));
  }

  void runCleanupScript(const QString& script) override {
    std::unique_lock lock(m_mutex);
    m_commands << QStringLiteral("sh ") + script;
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
};

}  // namespace quillvane::app::test
