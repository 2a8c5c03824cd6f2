/*
 * Sets the organisation name, domain and application name on QCoreApplication, which QSettings
 * reads to place settings.
 */
#include "model/AppInfo.hpp"

#include <QCoreApplication>

namespace quillvane::app {

void applyAppIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("Quillvane"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("quillvane.com"));
  QCoreApplication::setApplicationName(QStringLiteral("QuillvaneMac"));
}

}  // namespace quillvane::app
