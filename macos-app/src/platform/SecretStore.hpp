// The platform's secure credential store, reduced to what the session needs:
// named text secrets that belong to this app alone and outlive it. On macOS
// the keychain's generic passwords, on Linux the desktop's Secret Service;
// tests use the in-memory store.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace quillvane::app::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret, or no value when there is none or the store cannot deliver
  // it (locked, access refused, damaged item).
  virtual std::optional<QString> read(const QString& name) = 0;
  // Creates or replaces the item; false when the store refused.
  virtual bool write(const QString& name, const QString& secret) = 0;
  // Removes the item; removing a missing item succeeds.
  virtual bool remove(const QString& name) = 0;
};

// The name under which the app files its secrets.
inline constexpr auto kSecretServiceName = "com.quillvane.QuillvaneMac";

// The system's secure store (the keychain on macOS, the Secret Service on
// Linux), filing items under `serviceName`.
std::unique_ptr<SecretStore> makeSystemSecretStore(const QString& serviceName = QLatin1String(kSecretServiceName));

}  // namespace quillvane::app::platform
