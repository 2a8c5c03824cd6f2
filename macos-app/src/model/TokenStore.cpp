#include "model/TokenStore.hpp"

#include <QSettings>
#include <QtDebug>

namespace quillvane::app {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// An entry counts only when it holds text.
std::optional<QString> readText(const QSettings& settings, const char* name) {
  const QVariant value = settings.value(key(name));
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

void TokenStore::save(const QString& accessToken, const QString& refreshToken, const QString& email,
                      const std::optional<QString>& nickname) {
  // A refused write leaves that token out of the session: the next launch
  // then starts signed out. The settings never take the token instead.
  if (!secrets_.write(key(kAccessTokenKey), accessToken)) qWarning("Session: the access token was not stored");
  if (!secrets_.write(key(kRefreshTokenKey), refreshToken)) qWarning("Session: the refresh token was not stored");
  QSettings settings;
  settings.remove(key(kAccessTokenKey));
  settings.remove(key(kRefreshTokenKey));
  settings.setValue(key(kEmailKey), email);
  if (nickname) {
    settings.setValue(key(kNicknameKey), *nickname);
  } else {
    settings.remove(key(kNicknameKey));
  }
}

TokenStore::TokenData TokenStore::load() {
  TokenData data;
  data.accessToken = loadToken(kAccessTokenKey);
  data.refreshToken = loadToken(kRefreshTokenKey);
  const QSettings settings;
  data.email = readText(settings, kEmailKey);
  data.nickname = readText(settings, kNicknameKey);
  return data;
}

void TokenStore::clear() {
  secrets_.remove(key(kAccessTokenKey));
  secrets_.remove(key(kRefreshTokenKey));
  QSettings settings;
  for (const char* name : {kAccessTokenKey, kRefreshTokenKey, kEmailKey, kNicknameKey}) settings.remove(key(name));
}

std::optional<QString> TokenStore::loadToken(const char* name) {
  if (auto secret = secrets_.read(key(name))) return secret;
  // A token an earlier version kept in the settings: hand it out and move it
  // into the secure store; the old entry goes only once the move succeeded.
  QSettings settings;
  auto old = readText(settings, name);
  if (old && secrets_.write(key(name), *old)) settings.remove(key(name));
  return old;
}

}  // namespace quillvane::app
