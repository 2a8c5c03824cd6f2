/*
 * Converts a routing mode to and from its stored text and to its engine option; the stored setting
 * is read through the strict parse, so a missing value or any other text gives safe.
 */
#include "model/RoutingMode.hpp"

#include <QSettings>

namespace quillvane::app {

QString rawValue(RoutingMode mode) {
  return mode == RoutingMode::smart ? QStringLiteral("smart") : QStringLiteral("safe");
}

std::optional<RoutingMode> routingModeFromRaw(const QString& raw) {
  if (raw == QLatin1String("safe")) return RoutingMode::safe;
  if (raw == QLatin1String("smart")) return RoutingMode::smart;
  return std::nullopt;
}

QString engineOption(RoutingMode mode) {
  return mode == RoutingMode::smart ? QStringLiteral("--smart") : QStringLiteral("--route-all");
}

RoutingMode storedRoutingMode() {
  const QString stored = QSettings().value(QLatin1String(kRoutingModeSettingsKey)).toString();
  // For example, a stored "Smart" or an empty value both give safe.
  return routingModeFromRaw(stored).value_or(RoutingMode::safe);
}

}  // namespace quillvane::app
