// One environment variable set (or unset) for a scope, and put back as it
// was at its end.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace quillvane::app::test {

class ScopedEnv {
 public:
  // `value` none: the variable is unset for the scope.
  ScopedEnv(const char* name, const std::optional<QString>& value)
      : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    if (value) {
      qputenv(name, value->toUtf8());
    } else {
      qunsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_had) {
      qputenv(m_name, m_old);
    } else {
      qunsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};

}  // namespace quillvane::app::test
