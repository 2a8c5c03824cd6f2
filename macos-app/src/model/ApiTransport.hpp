// The generic request routines of the service API client: one GET, one POST
// and the reply check, all over the app's one shared QNetworkAccessManager.
// The operations in ApiService are built on these; nothing else calls them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "model/ApiError.hpp"
#include "model/ApiRecords.hpp"

class QNetworkAccessManager;

namespace quillvane::app::ApiTransport {

// Longest wait for the connection and for each further piece of a reply.
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};

// Largest reply body the app reads: far above any reply of the service, and
// small enough to parse on the GUI thread without a pause.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The request error of a reply whose body is longer than kMaxReplyBytes.
ApiError replyTooLargeError();

// The app's shared HTTP client, created on first use on the GUI thread and
// owned by the application object.
QNetworkAccessManager& networkAccessManager();

// Requests exactly as they are sent (exposed so tests can check them).
QNetworkRequest getRequest(const QUrl& url, const QString& token);
QNetworkRequest postRequest(const QUrl& url, const std::optional<QString>& token);

// Accepts a reply that is not an HTTP reply (no status) or has a 2xx status;
// otherwise an "ApiService" error with the status as code and the body's
// "message", else "error", else "Request failed" as description.
std::optional<ApiError> checkStatus(const QVariant& httpStatus, const QByteArray& body);

// Sends and waits for the whole reply; the body of an accepted reply, or the
// HTTP layer's error (a redirect to another origin included), or
// replyTooLargeError(), or checkStatus's error.
QCoro::Task<ApiResult<QByteArray>> getBody(QUrl url, QString token);
QCoro::Task<ApiResult<QByteArray>> postBody(QUrl url, QJsonObject body, std::optional<QString> token);

// Coroutine style used throughout: every task is created in a statement of
// its own and then awaited by name. GCC 12 can destroy the temporaries of a
// call made inside a co_await expression twice, so no argument temporaries
// ever live in a co_await full-expression.

template <typename Reply>
QCoro::Task<ApiResult<Reply>> get(QUrl url, QString token) {
  auto request = getBody(std::move(url), std::move(token));
  const ApiResult<QByteArray> body = co_await request;
  if (!body) co_return body.error();
  co_return readRecord<Reply>(body.value());
}

template <typename Reply, typename Body>
QCoro::Task<ApiResult<Reply>> post(QUrl url, Body body, std::optional<QString> token) {
  auto request = postBody(std::move(url), body.toJson(), std::move(token));
  const ApiResult<QByteArray> reply = co_await request;
  if (!reply) co_return reply.error();
  co_return readRecord<Reply>(reply.value());
}

}  // namespace quillvane::app::ApiTransport
