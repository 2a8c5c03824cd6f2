// The value records that travel between the app and the service's JSON API,
// the node record the view model keeps, and the app's screen enumeration.
//
// Reply records are only read: a required key that is missing, null or of
// another JSON type makes the whole reply unreadable; optional keys may be
// missing or null (both read as no value); unknown keys are ignored; integers
// are signed 64-bit. Request records are only written; an optional field
// without a value is left out of the object.
#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "model/ApiError.hpp"

namespace quillvane::app {

// ---- request records (written) ----

struct LoginRequest {
  QString email;
  QString password;
  QString deviceFingerprint;
  QString platform;

  QJsonObject toJson() const;
};

struct RegisterRequest {
  QString email;
  QString password;
  std::optional<QString> nickname;
  QString deviceFingerprint;
  QString platform;

  QJsonObject toJson() const;
};

// Body of the token refresh and of the logout request.
struct RefreshTokenBody {
  QString refreshToken;

  QJsonObject toJson() const;
};

// ---- reply records (read) ----

struct UserInfo {
  QString id;
  QString email;
  std::optional<QString> nickname;

  static ApiResult<UserInfo> fromJson(const QJsonValue& json);
};

struct AuthResponse {
  UserInfo user;
  QString accessToken;
  QString refreshToken;

  static ApiResult<AuthResponse> fromJson(const QJsonValue& json);
};

struct SubscriptionInfo {
  QString status;  // "ACTIVE" means an active subscription; any other text means none
  std::optional<QString> planName;
  std::optional<QString> expiresAt;  // ISO 8601 date-time text

  bool isActive() const { return isActiveStatus(status); }
  // The status text of a subscription that is in force.
  static bool isActiveStatus(const QString& status) { return status == QLatin1String("ACTIVE"); }
  static ApiResult<SubscriptionInfo> fromJson(const QJsonValue& json);
};

struct UserMeResponse {
  std::optional<SubscriptionInfo> subscription;

  static ApiResult<UserMeResponse> fromJson(const QJsonValue& json);
};

// One VPN node. Its identity is `id` alone: two records with the same id are
// the same node whatever their other contents, so equality and hashing look
// at the id only.
struct NodeInfo {
  qint64 id = 0;
  QString name;
  QString countryCode;
  QString countryName;
  QString flagEmoji;
  QString host;
  qint64 port = 0;
  std::optional<QString> sni;
  QString status;  // "ONLINE" marks an online node
  qint64 loadPercent = 0;

  bool isOnline() const { return status == QLatin1String("ONLINE"); }
  // The TLS server name the engine is given: the sni, else the host.
  QString serverName() const { return sni ? *sni : host; }

  static ApiResult<NodeInfo> fromJson(const QJsonValue& json);
  // The service's own form, which fromJson reads back.
  QJsonObject toJson() const;

  friend bool operator==(const NodeInfo& a, const NodeInfo& b) { return a.id == b.id; }
};

inline size_t qHash(const NodeInfo& node, size_t seed = 0) noexcept { return ::qHash(node.id, seed); }

struct NodesResponse {
  QString version;
  QString psk;
  std::optional<QList<NodeInfo>> nodes;
  bool cached = false;

  static ApiResult<NodesResponse> fromJson(const QJsonValue& json);
};

// The reply of logout: any well-formed JSON text, contents ignored.
struct EmptyResponse {
  static ApiResult<EmptyResponse> fromJson(const QJsonValue& json);
};

// Parses a reply body as one JSON text of any kind (object, array, string,
// number, true, false or null). An empty or malformed body is a reader error.
ApiResult<QJsonValue> parseJsonText(const QByteArray& body);

// Reads a whole reply record from a body, or fails with the reader's error.
template <typename Record>
ApiResult<Record> readRecord(const QByteArray& body) {
  auto json = parseJsonText(body);
  if (!json) return std::move(json).error();
  return Record::fromJson(json.value());
}

// ---- screens ----

// The screen the root view shows.
enum class Screen {
  login,      // the login form: at start, after logout or a failed token refresh
  register_,  // the registration form ("register" is a C++ keyword)
  home,       // the home screen, once the user's data has been loaded
};

}  // namespace quillvane::app
