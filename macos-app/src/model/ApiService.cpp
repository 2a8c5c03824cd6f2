/*
 * Sends each service request by joining its endpoint path to the base URL, filling the request
 * record and awaiting the transport's typed GET or POST. Login and register add the device
 * fingerprint and the platform "MACOS" to their body. Login, register and refresh send no bearer
 * token. getMe and getNodes are GETs that carry the access token. Logout posts the refresh token,
 * sends the access token as bearer and drops the outcome.
 */
#include "model/ApiService.hpp"

#include <QUrl>

#include "model/ApiTransport.hpp"
#include "model/ServiceUrls.hpp"
#include "platform/DeviceName.hpp"

namespace quillvane::app::ApiService {
namespace {

// Each path is taken relative to the base URL, read again on every call.
QUrl endpoint(const char* path) { return ServiceUrls::join(ServiceUrls::baseURL(), QLatin1String(path)); }

}  // namespace

// The host name is read at each call, so a renamed computer shows in the next request.
QString deviceFingerprint() { return deviceFingerprintFrom(platform::localizedHostName()); }

QString deviceFingerprintFrom(const std::optional<QString>& localizedHostName) {
  // An absent name and an empty name both become "mac_unknown".
  if (!localizedHostName || localizedHostName->isEmpty()) return QString::fromLatin1(kUnknownDevice);
  return *localizedHostName;
}

QCoro::Task<ApiResult<AuthResponse>> login(QString email, QString password) {
  LoginRequest body{std::move(email), std::move(password), deviceFingerprint(),
                    QString::fromLatin1(kPlatform)};
  auto request = ApiTransport::post<AuthResponse>(endpoint(kLoginPath), std::move(body), std::nullopt);
  co_return co_await request;
}

QCoro::Task<ApiResult<AuthResponse>> register_(QString email, QString password,
                                               std::optional<QString> nickname) {
  RegisterRequest body{std::move(email), std::move(password), std::move(nickname),
                       deviceFingerprint(), QString::fromLatin1(kPlatform)};
  auto request = ApiTransport::post<AuthResponse>(endpoint(kRegisterPath), std::move(body), std::nullopt);
  co_return co_await request;
}

QCoro::Task<ApiResult<UserMeResponse>> getMe(QString accessToken) {
  auto request = ApiTransport::get<UserMeResponse>(endpoint(kUserMePath), std::move(accessToken));
  co_return co_await request;
}

QCoro::Task<ApiResult<NodesResponse>> getNodes(QString accessToken, std::optional<QString> version) {
  QUrl url = endpoint(kNodesPath);
  // An empty version is treated like none, so no query is sent at all.
  if (version && !version->isEmpty()) {
    // Every byte outside the unreserved set is percent-encoded, so "&", "="
    // and "+" arrive as part of the value.
    url.setQuery(QStringLiteral("version=") + QString::fromLatin1(QUrl::toPercentEncoding(*version)),
                 QUrl::StrictMode);
  }
  auto request = ApiTransport::get<NodesResponse>(std::move(url), std::move(accessToken));
  co_return co_await request;
}

QCoro::Task<ApiResult<AuthResponse>> refreshTokens(QString refreshToken) {
  RefreshTokenBody body{std::move(refreshToken)};
  auto request = ApiTransport::post<AuthResponse>(endpoint(kRefreshPath), std::move(body), std::nullopt);
  co_return co_await request;
}

QCoro::Task<void> logout(QString accessToken, QString refreshToken) {
  // The outcome is of no interest: the caller clears the session either way.
  RefreshTokenBody body{std::move(refreshToken)};
  // post takes an optional token; here it is always present, so the Authorization header is sent.
  std::optional<QString> token(std::move(accessToken));
  auto request = ApiTransport::post<EmptyResponse>(endpoint(kLogoutPath), std::move(body), std::move(token));
  (void)co_await request;
}

}  // namespace quillvane::app::ApiService
