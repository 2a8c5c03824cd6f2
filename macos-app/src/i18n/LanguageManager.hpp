// The app's one language store: the current interface language, persisted
// under "appLanguage", and the text lookup every view and the view model use.
#pragma once

#include <QObject>
#include <QString>

#include "i18n/AppLanguage.hpp"
#include "i18n/StringTables.hpp"

namespace quillvane::app {

class LanguageManager final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LanguageManager)

 public:
  // Settings key holding the raw value of the chosen language.
  static constexpr const char* kSettingsKey = "appLanguage";

  // The single store, created on first use (on the GUI thread) and kept for
  // the life of the process.
  static LanguageManager& shared();

  AppLanguage language() const { return m_language; }

  // Makes `language` current, stores it and swaps the table. Runs in full
  // even when `language` is already current.
  void setLanguage(AppLanguage language);

  // The current language's text for `key`, or `key` itself when the table
  // has no such entry. There is deliberately no fall-back to English.
  QString t(const QString& key) const;

 signals:
  // Sent before every assignment of the language (no value, no name).
  // Views connect with a queued connection and redraw from the values, so
  // they redraw only after the whole switch.
  void objectWillChange();

 private:
  LanguageManager();
  friend struct LanguageManagerTestPeer;

  AppLanguage m_language = AppLanguage::en;
  const StringTable* m_dict = nullptr;
};

}  // namespace quillvane::app
