#include "i18n/LanguageManager.hpp"

#include <QSettings>

namespace quillvane::app {

LanguageManager& LanguageManager::shared() {
  static LanguageManager* const instance = new LanguageManager();  // lives until exit
  return *instance;
}

// Reads the stored choice; a missing, empty or unknown text means English.
// Nothing is written back, so an unknown stored text stays until the user
// picks a language.
LanguageManager::LanguageManager() {
  const QString stored = QSettings().value(QLatin1String(kSettingsKey)).toString();
  m_language = appLanguageFromRaw(stored).value_or(AppLanguage::en);
  m_dict = &stringTable(m_language);
}

void LanguageManager::setLanguage(AppLanguage language) {
  emit objectWillChange();
  m_language = language;
  QSettings().setValue(QLatin1String(kSettingsKey), rawValue(language));
  m_dict = &stringTable(language);
}

QString LanguageManager::t(const QString& key) const {
  if (m_dict == nullptr) return key;
  const auto it = m_dict->constFind(key);
  return it == m_dict->constEnd() ? key : it.value();
}

}  // namespace quillvane::app
