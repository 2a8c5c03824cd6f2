// A RootCommands that records every command instead of running it. It can
// hold route deletions until released, to keep a stop task in flight.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QWaitCondition>

#include "platform/RootCommands.hpp"

namespace quillvane::app::test {

class FakeRootCommands final : public platform::RootCommands {
 public:
  void routeDelete(const QStringList& arguments) override {
    QMutexLocker lock(&m_mutex);
    while (m_holding) m_released.wait(&m_mutex);
    m_commands << (QStringList{QStringLiteral("route"), QStringLiteral("delete")} + arguments).join(QLatin1Char(' '));
  }

  void runCleanupScript(const QString& script) override {
    QMutexLocker lock(&m_mutex);
    m_commands << QStringLiteral("sh ") + script;
  }

  QStringList commands() const {
    QMutexLocker lock(&m_mutex);
    return m_commands;
  }

  void hold() {
    QMutexLocker lock(&m_mutex);
    m_holding = true;
  }

  void release() {
    QMutexLocker lock(&m_mutex);
    m_holding = false;
    m_released.wakeAll();
  }

 private:
  mutable QMutex m_mutex;
  QWaitCondition m_released;
  bool m_holding = false;
  QStringList m_commands;
};

}  // namespace quillvane::app::test
