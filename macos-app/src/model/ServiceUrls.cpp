/*
 * Reads the API and web base URLs from the settings once, under a mutex, and caches them together;
 * reload drops the cache so the next call reads the settings again. Each value must pass
 * parseServiceUrl, and an unusable one falls back to its built-in default with a warning.
 */
#include "model/ServiceUrls.hpp"

#include <QHostAddress>
#include <QMutex>
#include <QSettings>
#include <QtDebug>

#include <optional>

namespace quillvane::app::ServiceUrls {
namespace {

struct Urls {
  QUrl base;
  QUrl web;
};

QMutex& urlsMutex() {
  static QMutex mutex;
  return mutex;
}

// Built once on first use and shared by every request afterwards.
std::optional<Urls>& cachedUrls() {
  static std::optional<Urls> urls;
  return urls;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QUrl readSetting(const char* key, const char* fallback) {
  const QSettings settings;
  const QVariant stored = settings.value(QLatin1String(key));
  if (stored.isValid()) {
    if (auto url = parseServiceUrl(stored.toString())) return *url;
    qWarning("Setting %s is not a usable HTTPS URL; using the built-in address", key);
  }
  // The built-in default is dereferenced unchecked, so it must itself pass the parse.
  return *parseServiceUrl(QLatin1String(fallback));
}

const Urls& urls() {
  QMutexLocker lock(&urlsMutex());
  auto& cached = cachedUrls();
  if (!cached) {
    // Both values are read while the lock is held, so callers arriving together on first use build
    // them once.
    cached = Urls{readSetting(kBaseUrlKey, kDefaultBaseUrl), readSetting(kWebBaseUrlKey, kDefaultWebBaseUrl)};
  }
  return *cached;
}

}  // namespace

QUrl baseURL() { return urls().base; }
QUrl webBaseURL() { return urls().web; }

void reload() {
  QMutexLocker lock(&urlsMutex());
  cachedUrls().reset();
}

std::optional<QUrl> parseServiceUrl(const QString& text) {
  QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
  if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  // Tokens travel in every request: only TLS, except to a service on this
  // very machine (the local test service).
  const bool allowed = scheme == QLatin1String("https") ||
                       (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
  if (!allowed) return std::nullopt;
  if (!url.path().endsWith(QLatin1Char('/'))) url.setPath(url.path() + QLatin1Char('/'));
  return url;
}

QUrl join(const QUrl& base, const QString& path) {
  QString basePath = base.path();
  while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
  // For example, base path /v1/ and path /auth/login give /v1/auth/login, and an empty path gives
  // /v1/.
  QString tail = path;
  while (tail.startsWith(QLatin1Char('/'))) tail.remove(0, 1);
  QUrl url = base;
  url.setPath(basePath + QLatin1Char('/') + tail);
  return url;
}

}  // namespace quillvane::app::ServiceUrls
