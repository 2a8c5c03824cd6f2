// SecretStore over QtKeychain: the macOS keychain's generic passwords or the
// Secret Service on Linux. Never falls back to a plain-text file.
#pragma once

#include "platform/SecretStore.hpp"

namespace quillvane::app::platform {

class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString serviceName);

  std::optional<QString> read(const QString& name) override;
  bool write(const QString& name, const QString& secret) override;
  bool remove(const QString& name) override;

 private:
  QString service_;
};

}  // namespace quillvane::app::platform
