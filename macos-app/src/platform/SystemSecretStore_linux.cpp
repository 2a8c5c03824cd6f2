// The Secret Service through libsecret's blocking calls. They run their own
// private GLib main context, never the application's, so no Qt event is
// handled while they wait.
#include <libsecret/secret.h>

#include <QtDebug>

#include <memory>

#include "platform/SystemSecretStore.hpp"

namespace quillvane::app::platform {
namespace {

// One item per (service, account) pair, like the keychain's generic passwords.
const SecretSchema kSchema = {
    "com.quillvane.QuillvaneMac.Secret",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// The attributes naming one item; the table copies the texts it holds.
Attributes attributesFor(const QString& service, const QString& account) {
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
  return table;
}

void warn(const char* what, const QString& name, GError* error) {
  std::unique_ptr<GError, ErrorDeleter> owned(error);
  qWarning("Secure store: cannot %s %s: %s", what, qPrintable(name),
           owned ? owned->message : "unknown error");
}

}  // namespace

std::optional<QString> SystemSecretStore::read(const QString& name) {
  GError* error = nullptr;
  const Attributes attributes = attributesFor(service_, name);
  gchar* secret = secret_password_lookupv_sync(&kSchema, attributes.get(), nullptr, &error);
  if (error != nullptr) {
    warn("read", name, error);
    return std::nullopt;
  }
  if (secret == nullptr) return std::nullopt;  // no such item
  QString text = QString::fromUtf8(secret);
  secret_password_free(secret);  // wipes the copy before freeing it
  return text;
}

bool SystemSecretStore::write(const QString& name, const QString& secret) {
  GError* error = nullptr;
  const Attributes attributes = attributesFor(service_, name);
  const QByteArray label = QStringLiteral("Quillvane %1").arg(name).toUtf8();
  QByteArray bytes = secret.toUtf8();
  const gboolean stored = secret_password_storev_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.constData(), bytes.constData(), nullptr, &error);
  bytes.fill('\0');
  if (!stored || error != nullptr) {
    warn("write", name, error);
    return false;
  }
  return true;
}

bool SystemSecretStore::remove(const QString& name) {
  GError* error = nullptr;
  const Attributes attributes = attributesFor(service_, name);
  secret_password_clearv_sync(&kSchema, attributes.get(), nullptr, &error);  // false: nothing to remove
  if (error != nullptr) {
    warn("remove", name, error);
    return false;
  }
  return true;
}

std::unique_ptr<SecretStore> makeSystemSecretStore(const QString& serviceName) {
  return std::make_unique<SystemSecretStore>(serviceName);
}

}  // namespace quillvane::app::platform
