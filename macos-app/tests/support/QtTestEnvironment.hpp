// One QCoreApplication for a test program, with its settings kept in a
// private temporary directory so tests never touch the user's settings.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace quillvane::app::testsupport {

inline QCoreApplication& qtApp() {
  static int argc = 1;
  static char name[] = "quillvane-app-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = [] {
    auto* a = new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillvaneTest"));
    QCoreApplication::setApplicationName(QStringLiteral("QuillvaneMacTest"));
    static QTemporaryDir settingsDir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    return a;
  }();
  return *app;
}

// Empties the private settings store.
inline void clearSettings() {
  qtApp();
  QSettings().clear();
}

}  // namespace quillvane::app::testsupport
