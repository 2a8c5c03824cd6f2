// The two addresses of the service: the API base URL that every request is
// joined to, and the web site base URL of the subscription page. Both are
// settings with built-in defaults, read once on first use.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillvane::app::ServiceUrls {

// Settings keys in the app's settings store.
inline constexpr auto kBaseUrlKey = "apiBaseURL";
inline constexpr auto kWebBaseUrlKey = "webBaseURL";

// Built-in defaults, used when the setting is absent or unusable.
inline constexpr auto kDefaultBaseUrl = "https://api.quillvane.invalid/";
inline constexpr auto kDefaultWebBaseUrl = "https://www.quillvane.invalid/";

// The API base URL: absolute, HTTPS (plain HTTP only towards the loopback
// host, for local test services), its path ending with "/".
QUrl baseURL();
// The web site base URL, with the same rules.
QUrl webBaseURL();

// Forgets the values read so far; the next call reads the settings again.
// Tests use it after pointing the settings at a local service.
void reload();

// Checks one setting value; an unusable value gives no URL (never an error
// that ends the program). A usable one is returned with a path ending in "/".
std::optional<QUrl> parseServiceUrl(const QString& text);

// base + path with exactly one "/" between them.
QUrl join(const QUrl& base, const QString& path);

}  // namespace quillvane::app::ServiceUrls
