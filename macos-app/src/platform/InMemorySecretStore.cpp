/*
 * Locking blocks every operation here, while refusing writes blocks only write.
 */
#include "platform/InMemorySecretStore.hpp"

namespace quillvane::app::platform {

std::optional<QString> InMemorySecretStore::read(const QString& name) {
  if (locked_) return std::nullopt;
  const auto it = items_.constFind(name);
  if (it == items_.constEnd()) return std::nullopt;
  return *it;
}

bool InMemorySecretStore::write(const QString& name, const QString& secret) {
  if (refuseWrites_ || locked_) return false;
  items_.insert(name, secret);
  return true;
}

bool InMemorySecretStore::remove(const QString& name) {
  if (locked_) return false;
  // Removing a name that is not there still succeeds while the store is unlocked.
  items_.remove(name);
  return true;
}

}  // namespace quillvane::app::platform
