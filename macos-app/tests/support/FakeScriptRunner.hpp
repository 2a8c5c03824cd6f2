// A ScriptRunner that records every script and answers with a set result.
#pragma once

#include <QStringList>

#include <mutex>

#include "platform/ScriptRunner.hpp"

namespace quillvane::app::test {

class FakeScriptRunner final : public platform::ScriptRunner {
 public:
  explicit FakeScriptRunner(platform::ScriptResult answer = {true, {}, {}}) : m_answer(std::move(answer)) {}

  platform::ScriptResult run(const QString& script) override {
    std::unique_lock lock(m_mutex);
    m_scripts << script;
    return m_answer;
  }

  QStringList scripts() const {
    std::unique_lock lock(m_mutex);
    return m_scripts;
  }

 private:
  mutable std::mutex m_mutex;
  platform::ScriptResult m_answer;
  QStringList m_scripts;
};

}  // namespace quillvane::app::test
