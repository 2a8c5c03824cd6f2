// The four interface languages, their stored raw values, flags and native
// names. The flag and the native name are fixed per language and are not
// translated: a user must recognise their own language in any interface
// language.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace quillvane::app {

enum class AppLanguage { en, zhCN, zhTW, ru };

// Every language in menu order.
inline constexpr std::array<AppLanguage, 4> kAllLanguages = {
    AppLanguage::en, AppLanguage::zhCN, AppLanguage::zhTW, AppLanguage::ru};

// The text stored under "appLanguage": "en", "zh-CN", "zh-TW" or "ru".
QString rawValue(AppLanguage language);

// Exact, case-sensitive match of one raw value; anything else is no language.
std::optional<AppLanguage> appLanguageFromRaw(const QString& raw);

// Flag emoji shown in the picker's badge and menu.
QString flag(AppLanguage language);

// The language's own name for itself.
QString displayName(AppLanguage language);

// Languages hash as their raw value, so they key maps like the stored text.
inline size_t qHash(AppLanguage language, size_t seed = 0) noexcept {
  return ::qHash(rawValue(language), seed);
}

}  // namespace quillvane::app
