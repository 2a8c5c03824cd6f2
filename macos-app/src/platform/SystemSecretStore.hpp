// SecretStore over the system's own store: generic password items of the
// keychain on macOS, the desktop's Secret Service on Linux. Every call is
// synchronous and runs no Qt event loop, so nothing else of the app runs
// in the middle of a save or a load.
#pragma once

#include "platform/SecretStore.hpp"

namespace quillvane::app::platform {

class SystemSecretStore final : public SecretStore {
 public:
  // Items are filed under `serviceName`, each named by its account name.
  explicit SystemSecretStore(QString serviceName) : service_(std::move(serviceName)) {}

  std::optional<QString> read(const QString& name) override;
  bool write(const QString& name, const QString& secret) override;
  bool remove(const QString& name) override;

 private:
  QString service_;
};

}  // namespace quillvane::app::platform
