/*
 * Maps each AppLanguage to one fixed row of stored text, flag and native name, and derives every
 * public lookup from that row, so a stored value and its parse back can never disagree.
 */
#include "i18n/AppLanguage.hpp"

namespace quillvane::app {
namespace {

struct LanguageFacts {
  const char* raw;
  const char* flag;
  const char* nativeName;
};

// Simplified and traditional Chinese share one flag on purpose.
LanguageFacts facts(AppLanguage language) {
  switch (language) {
    case AppLanguage::en: return {"en", "\U0001F1FA\U0001F1F8", "English"};
    case AppLanguage::zhCN: return {"zh-CN", "\U0001F1E8\U0001F1F3", "简体中文"};
    case AppLanguage::zhTW: return {"zh-TW", "\U0001F1E8\U0001F1F3", "繁體中文"};
    case AppLanguage::ru: return {"ru", "\U0001F1F7\U0001F1FA", "Русский"};
  }
  // Reached only for a value outside the four enumerators; such a value gets the English row.
  return {"en", "\U0001F1FA\U0001F1F8", "English"};
}

}  // namespace

QString rawValue(AppLanguage language) { return QString::fromUtf8(facts(language).raw); }

std::optional<AppLanguage> appLanguageFromRaw(const QString& raw) {
  // Parses by comparing against each language's rawValue in kAllLanguages order, so "zh-cn" or
  // "EN" yields nullopt.
  for (AppLanguage language : kAllLanguages) {
    if (raw == rawValue(language)) return language;
  }
  return std::nullopt;
}

QString flag(AppLanguage language) { return QString::fromUtf8(facts(language).flag); }

QString displayName(AppLanguage language) { return QString::fromUtf8(facts(language).nativeName); }

}  // namespace quillvane::app
