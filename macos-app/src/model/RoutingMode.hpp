// The user's routing mode: everything through the tunnel ("safe") or China
// address blocks direct and the rest through the tunnel ("smart").
#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace quillvane::app {

enum class RoutingMode {
  safe,   // all IPv4 traffic through the tunnel; the default
  smart,  // CN address blocks leave directly, the rest through the tunnel
};

// Settings key written by the connect card.
inline constexpr const char* kRoutingModeSettingsKey = "routingMode";

// "safe" or "smart".
QString rawValue(RoutingMode mode);

// Exactly "safe" or "smart" (case-sensitive); any other text is no mode.
std::optional<RoutingMode> routingModeFromRaw(const QString& raw);

// The engine option that selects the mode: "--route-all" or "--smart".
QString engineOption(RoutingMode mode);

// The stored mode: exactly "smart" gives smart; missing or any other text safe.
RoutingMode storedRoutingMode();

inline size_t qHash(RoutingMode mode, size_t seed = 0) noexcept { return ::qHash(rawValue(mode), seed); }

}  // namespace quillvane::app
