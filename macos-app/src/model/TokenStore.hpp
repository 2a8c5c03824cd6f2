// The signed-in user's session across launches: the two tokens in the
// platform's secure store, the e-mail address and nickname in the app's
// settings. Tokens never go to the settings, a log or a plain file; tokens
// an earlier version left in the settings are moved to the secure store on
// the next load. Synchronous, GUI thread only.
#pragma once

#include <QString>

#include <optional>

#include "platform/SecretStore.hpp"

namespace quillvane::app {

class TokenStore {
 public:
  // Names of the secure items and of the settings entries.
  static constexpr auto kAccessTokenKey = "auth.accessToken";
  static constexpr auto kRefreshTokenKey = "auth.refreshToken";
  static constexpr auto kEmailKey = "auth.email";
  static constexpr auto kNicknameKey = "auth.nickname";

  struct TokenData {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> email;
    std::optional<QString> nickname;

    friend bool operator==(const TokenData&, const TokenData&) = default;
  };

  explicit TokenStore(platform::SecretStore& secrets) : secrets_(secrets) {}

  void save(const QString& accessToken, const QString& refreshToken, const QString& email,
            const std::optional<QString>& nickname);
  TokenData load();
  void clear();

 private:
  std::optional<QString> loadToken(const char* key);

  platform::SecretStore& secrets_;
};

}  // namespace quillvane::app
