// Account flows of the view model: automatic sign-in, sign-in, registration,
// the user's subscription, sign-out, and the token refresh that every
// authorised request runs through.
//
// These are coroutines on the GUI thread: every property change and every
// token store call happens there, and they suspend only while a service
// request runs. Nothing here is cancelled; each flow checks after every wait
// that the view model still exists.
//
// Coroutine style: every task is created in a statement of its own and then
// awaited by name (GCC 12 can destroy temporaries of a co_await expression
// twice).
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "model/ApiService.hpp"
#include "model/AppViewModel.hpp"
#include "model/TokenStore.hpp"
#include "platform/SecretStore.hpp"

namespace quillvane::app {
namespace {

// Raised when an authorised request is made without a session. Its text is
// the generic one of an error that carries no message of its own.
ApiError noSessionError() {
  return ApiError{.domain = QStringLiteral("AppViewModel"),
                  .code = 401,
                  .description = QStringLiteral("The operation couldn’t be completed. (AppViewModel error 401.)")};
}

constexpr qint64 kUnauthorized = 401;

}  // namespace

bool AppViewModel::isNoSessionError(const ApiError& error) { return error == noSessionError(); }

platform::SecretStore& AppViewModel::secrets() {
  if (!m_secrets) m_secrets = platform::makeSystemSecretStore();
  return *m_secrets;
}

void AppViewModel::tryAutoLogin() {
  const TokenStore::TokenData stored = TokenStore(secrets()).load();
  // An empty token counts as present; a session needs both.
  if (!stored.accessToken || !stored.refreshToken) return;
  // The window shown again restores the session it holds: that one goes on.
  // Any other replaces whatever is in flight.
  if (stored.accessToken != m_accessToken || stored.refreshToken != m_refreshToken) ++m_session;
  m_accessToken = stored.accessToken;
  m_refreshToken = stored.refreshToken;
  publish(m_userEmail, stored.email);
  publish(m_userNickname, stored.nickname);
  loadUserData();
}

void AppViewModel::login(const QString& email, const QString& password) {
  const quint64 signIn = beginFormSignIn();
  auto request = ApiService::login(email, password);
  completeSignIn(std::move(request), signIn);
}

void AppViewModel::register_(const QString& email, const QString& password, const QString& nickname) {
  const quint64 signIn = beginFormSignIn();
  auto request = ApiService::register_(email, password, nickname.isEmpty() ? std::nullopt : std::optional(nickname));
  completeSignIn(std::move(request), signIn);
}

quint64 AppViewModel::beginFormSignIn() {
  m_authLoadingSession = ++m_session;
  publish(m_authLoading, true);
  publish(m_authError, std::nullopt);
  return m_session;
}

void AppViewModel::endFormSignIn(quint64 signIn) {
  if (m_authLoadingSession == signIn) publish(m_authLoading, false);
}

QCoro::Task<void> AppViewModel::completeSignIn(QCoro::Task<ApiResult<AuthResponse>> request, quint64 signIn) {
  QPointer<AppViewModel> self(this);
  const ApiResult<AuthResponse> reply = co_await request;
  if (!self) co_return;
  // A later sign-in replaced this one: its reply brings nothing back.
  if (m_session != signIn) {
    endFormSignIn(signIn);
    co_return;
  }
  if (!reply) {
    // No token is stored and the screen stays on the form.
    publish(m_authError, reply.error().description);
    endFormSignIn(signIn);
    co_return;
  }
  applyAuth(reply.value());
  auto loading = loadUserData();
  co_await loading;
  if (!self) co_return;
  endFormSignIn(signIn);
}

void AppViewModel::applyAuth(const AuthResponse& auth) {
  m_accessToken = auth.accessToken;
  m_refreshToken = auth.refreshToken;
  publish(m_userEmail, auth.user.email);
  publish(m_userNickname, auth.user.nickname);
  TokenStore(secrets()).save(auth.accessToken, auth.refreshToken, auth.user.email, auth.user.nickname);
}

QCoro::Task<void> AppViewModel::loadUserData() {
  if (!m_accessToken) co_return;
  QPointer<AppViewModel> self(this);
  const quint64 session = m_session;
  auto request = withTokenRefresh<UserMeResponse>([](QString token) { return ApiService::getMe(std::move(token)); });
  const ApiResult<UserMeResponse> me = co_await request;
  // The session ended while the request ran (a sign-out, or the request's
  // own failed refresh) or a later sign-in replaced it: the reply is dropped,
  // and a new session's screen is left to that session.
  if (!self || m_session != session) co_return;
  if (me) {
    const std::optional<SubscriptionInfo>& subscription = me->subscription;
    publish(m_subscriptionStatus, subscription ? std::optional(subscription->status) : std::nullopt);
    publish(m_subscriptionPlan, subscription ? subscription->planName : std::nullopt);
    publish(m_subscriptionExpiry, subscription ? subscription->expiresAt : std::nullopt);
  }
  // Other failures are dropped: the home screen shows what was there before.
  if (m_subscriptionStatus && SubscriptionInfo::isActiveStatus(*m_subscriptionStatus)) loadNodes();
  publish(m_screen, Screen::home);
}

void AppViewModel::logout() {
  // An engine being prepared, starting or up is stopped as by a disconnect:
  // no tunnel stays up (or comes up) behind the login screen.
  const EngineState state = m_engine->state();
  if (state == EngineState::preparing || state == EngineState::starting || state == EngineState::connected) {
    vpnDisconnect();
  }
  signOut();
}

QCoro::Task<void> AppViewModel::signOut() {
  if (m_accessToken && m_refreshToken) {
    QPointer<AppViewModel> self(this);
    // Never fails; its outcome does not matter to the local sign-out.
    auto request = ApiService::logout(*m_accessToken, *m_refreshToken);
    co_await request;
    if (!self) co_return;
  }
  endSession();
}

void AppViewModel::endSession() {
  ++m_session;
  TokenStore(secrets()).clear();
  resetState();
  publish(m_screen, Screen::login);
}

template <typename Reply>
QCoro::Task<ApiResult<Reply>> AppViewModel::withTokenRefresh(TokenRequest<Reply> request) {
  if (!m_accessToken) co_return noSessionError();
  QPointer<AppViewModel> self(this);
  // After each wait: has the session this request runs for ended or been
  // replaced meanwhile? Then nothing of it may come back (no tokens into the
  // store, no retry).
  const quint64 session = m_session;
  const auto sessionGone = [this, session] { return m_session != session; };

  auto first = request(*m_accessToken);
  ApiResult<Reply> reply = co_await first;
  if (!self) co_return reply;
  if (sessionGone()) co_return noSessionError();
  // Only the code counts, whatever the domain.
  if (reply.ok() || reply.error().code != kUnauthorized) co_return reply;
  if (!m_refreshToken) {
    endSession();
    co_return reply;
  }

  auto refreshing = ApiService::refreshTokens(*m_refreshToken);
  const ApiResult<AuthResponse> refreshed = co_await refreshing;
  if (!self) co_return reply;
  if (sessionGone()) co_return noSessionError();
  if (!refreshed) {
    endSession();
    co_return refreshed.error();
  }
  applyAuth(refreshed.value());

  auto second = request(*m_accessToken);
  ApiResult<Reply> retried = co_await second;
  if (!self) co_return retried;
  if (sessionGone()) co_return noSessionError();
  if (!retried) endSession();
  co_return retried;
}

template QCoro::Task<ApiResult<UserMeResponse>> AppViewModel::withTokenRefresh<UserMeResponse>(
    TokenRequest<UserMeResponse> request);
template QCoro::Task<ApiResult<NodesResponse>> AppViewModel::withTokenRefresh<NodesResponse>(
    TokenRequest<NodesResponse> request);

}  // namespace quillvane::app
