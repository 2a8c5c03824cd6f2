#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include "platform/DeviceName.hpp"

namespace quillvane::app::platform {

std::optional<QString> prettyHostNameFromMachineInfo(const QByteArray&) { return std::nullopt; }

std::optional<QString> localizedHostName() {
  // The computer name of the Sharing settings, as the user sees it.
  CFStringRef name = SCDynamicStoreCopyComputerName(nullptr, nullptr);
  if (name == nullptr) return std::nullopt;
  const QString text = QString::fromCFString(name);
  CFRelease(name);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace quillvane::app::platform
