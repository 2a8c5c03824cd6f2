// Builds fresh language stores for tests (the app itself only ever has the
// shared one), each reading the settings as they are at that moment.
#pragma once

#include <memory>

#include "i18n/LanguageManager.hpp"

namespace quillvane::app {

struct LanguageManagerTestPeer {
  static std::unique_ptr<LanguageManager> make() { return std::unique_ptr<LanguageManager>(new LanguageManager()); }
};

}  // namespace quillvane::app
