// The keychain's generic password items through the Security framework's
// blocking calls.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <QtDebug>

#include <memory>
#include <type_traits>

#include "platform/SystemSecretStore.hpp"

namespace quillvane::app::platform {
namespace {

// Releases a Core Foundation object when its owning pointer dies; a null reference is skipped.
struct CfReleaser {
  void operator()(CFTypeRef ref) const {
    if (ref != nullptr) CFRelease(ref);
  }
};
// An owning pointer for a Core Foundation reference type such as CFStringRef, which is itself a
// pointer, so the pointee type is taken by removing the pointer.
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfReleaser>;

// Builds the search that names one generic password item by service and account; read, storeItem
// and remove all start from it.
CfPtr<CFMutableDictionaryRef> itemQuery(const QString& service, const QString& account) {
  CfPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // toCFString hands back a reference the caller owns, so it is released on return; the dictionary
  // keeps its own reference through the CFType value callbacks.
  CfPtr<CFStringRef> serviceRef(service.toCFString());
  CfPtr<CFStringRef> accountRef(account.toCFString());
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, serviceRef.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, accountRef.get());
  return query;
}

// Updates the item `query` names, or adds it. An add that meets an item
// written meanwhile (another instance of the app) updates that one instead.
OSStatus storeItem(const CfPtr<CFMutableDictionaryRef>& query, CFDataRef data) {
  // Holds only the new data, so an update changes the secret and leaves every other attribute of
  // the item as it was.
  CfPtr<CFMutableDictionaryRef> update(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(update.get(), kSecValueData, data);
  OSStatus status = SecItemUpdate(query.get(), update.get());
  // Any result but "not found" ends the call: success, or a failure the caller reports.
  if (status != errSecItemNotFound) return status;
  // The add goes into a copy so that `query` stays a pure search for the retry update below.
  CfPtr<CFMutableDictionaryRef> item(CFDictionaryCreateMutableCopy(nullptr, 0, query.get()));
  CFDictionarySetValue(item.get(), kSecValueData, data);
  // Set only when the item is first added; a later update keeps the item's existing accessibility.
  CFDictionarySetValue(item.get(), kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock);
  status = SecItemAdd(item.get(), nullptr);
  // Another writer added the item between the failed update and the add, so the update is tried
  // once more.
  if (status == errSecDuplicateItem) status = SecItemUpdate(query.get(), update.get());
  return status;
}

}  // namespace

std::optional<QString> SystemSecretStore::read(const QString& name) {
  auto query = itemQuery(service_, name);
  // Asks for the secret bytes of at most one item, so a success yields a single CFData.
  CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(query.get(), &result);
  // Owns the result from here on, so each return path releases it.
  CfPtr<CFTypeRef> owned(result);
  // An absent item is not a failure and logs nothing, although it also gives nullopt.
  if (status == errSecItemNotFound) return std::nullopt;
  // The type check guards the cast to CFDataRef below.
  if (status != errSecSuccess || result == nullptr || CFGetTypeID(result) != CFDataGetTypeID()) {
    qWarning("Secure store: cannot read %s (status %d)", qPrintable(name), static_cast<int>(status));
    return std::nullopt;
  }
  const auto data = static_cast<CFDataRef>(result);
  // Decodes with the explicit length, as the data has no terminating zero.
  return QString::fromUtf8(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<qsizetype>(CFDataGetLength(data)));
}

bool SystemSecretStore::write(const QString& name, const QString& secret) {
  QByteArray bytes = secret.toUtf8();
  CfPtr<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size()));
  // CFDataCreate has copied the bytes, so the UTF-8 buffer can be wiped now.
  bytes.fill('\0');
  const OSStatus status = storeItem(itemQuery(service_, name), data.get());
  if (status == errSecSuccess) return true;
  qWarning("Secure store: cannot write %s (status %d)", qPrintable(name), static_cast<int>(status));
  return false;
}

bool SystemSecretStore::remove(const QString& name) {
  const OSStatus status = SecItemDelete(itemQuery(service_, name).get());
  // Deleting an item that is not there counts as success, so removing twice is harmless.
  if (status == errSecSuccess || status == errSecItemNotFound) return true;
  qWarning("Secure store: cannot remove %s (status %d)", qPrintable(name), static_cast<int>(status));
  return false;
}

std::unique_ptr<SecretStore> makeSystemSecretStore(const QString& serviceName) {
  return std::make_unique<SystemSecretStore>(serviceName);
}

}  // namespace quillvane::app::platform
