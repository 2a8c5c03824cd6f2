// Helpers for tests that read and write the app's settings store (which
// AppTestMain points at a private temporary directory).
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace quillvane::app::test {

inline void clearSettings() {
  QSettings settings;
  settings.clear();
  settings.sync();
}

inline void storeSetting(const QString& key, const QVariant& value) {
  QSettings settings;
  settings.setValue(key, value);
  settings.sync();
}

inline QVariant storedSetting(const QString& key) { return QSettings().value(key); }

}  // namespace quillvane::app::test
