// A SecretStore in memory, for tests: the items, plus switches that make the
// store refuse reads or writes the way a locked keychain does.
#pragma once

#include <QMap>

#include "platform/SecretStore.hpp"

namespace quillvane::app::platform {

class InMemorySecretStore final : public SecretStore {
 public:
  std::optional<QString> read(const QString& name) override;
  bool write(const QString& name, const QString& secret) override;
  bool remove(const QString& name) override;

  void setLocked(bool locked) { locked_ = locked; }          // reads deliver nothing
  void setRefuseWrites(bool refuse) { refuseWrites_ = refuse; }
  const QMap<QString, QString>& items() const { return items_; }

 private:
  QMap<QString, QString> items_;
  bool locked_ = false;
  bool refuseWrites_ = false;
};

}  // namespace quillvane::app::platform
