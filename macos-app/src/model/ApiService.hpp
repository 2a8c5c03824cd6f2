// The app's client of the service's HTTPS JSON API: one asynchronous
// operation per endpoint. Every operation but logout gives the reply record
// or an ApiError; a non-2xx reply is an "ApiService" error whose code is the
// HTTP status (401 drives the caller's token refresh). Operations run on the
// GUI thread as coroutines: co_await them, or attach a callback with .then()
// or QCoro::connect().
#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "model/ApiError.hpp"
#include "model/ApiRecords.hpp"

namespace quillvane::app::ApiService {

// Endpoint paths, relative to the base URL.
inline constexpr auto kLoginPath = "api/auth/login";
inline constexpr auto kRegisterPath = "api/auth/register";
inline constexpr auto kRefreshPath = "api/auth/refresh";
inline constexpr auto kLogoutPath = "api/auth/logout";
inline constexpr auto kUserMePath = "api/user/me";
inline constexpr auto kNodesPath = "api/nodes";

inline constexpr auto kPlatform = "MACOS";
inline constexpr auto kUnknownDevice = "mac_unknown";

// The computer's user-visible name, read afresh; "mac_unknown" when none.
QString deviceFingerprint();
QString deviceFingerprintFrom(const std::optional<QString>& localizedHostName);

QCoro::Task<ApiResult<AuthResponse>> login(QString email, QString password);
// "register" is a C++ keyword, hence the trailing underscore.
QCoro::Task<ApiResult<AuthResponse>> register_(QString email, QString password,
                                               std::optional<QString> nickname);
QCoro::Task<ApiResult<UserMeResponse>> getMe(QString accessToken);
// The query "version" is sent only for a present, non-empty version.
QCoro::Task<ApiResult<NodesResponse>> getNodes(QString accessToken, std::optional<QString> version);
// Carries no Authorization header.
QCoro::Task<ApiResult<AuthResponse>> refreshTokens(QString refreshToken);
// Never fails: whatever the service answers, or if it cannot be reached.
QCoro::Task<void> logout(QString accessToken, QString refreshToken);

}  // namespace quillvane::app::ApiService
