#include "model/ApiTransport.hpp"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace quillvane::app::ApiTransport {
namespace {

constexpr auto kRequestFailed = "Request failed";

struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }

// A redirect is followed only to the same scheme, host and port, so the
// token in the header or the body never reaches another origin; any other
// redirect ends the request with Qt's insecure-redirect error.
QNetworkRequest baseRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  return request;
}

// Network and proxy failures (connection, name resolution, TLS, time-out)
// have codes below 200; codes from 200 up only echo an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

ApiError transportError(const QNetworkReply& reply) {
  // Qt ends a transfer that outlives its time-out as "canceled"; the app
  // cancels a request itself only for a body over the cap, which is told
  // apart before, so this is the time-out and is reported with Qt's own
  // time-out code.
  if (reply.error() == QNetworkReply::OperationCanceledError) {
    return ApiError{QString::fromLatin1(ApiErrorDomain::kNetwork), QNetworkReply::TimeoutError,
                    QStringLiteral("The request timed out.")};
  }
  return ApiError{QString::fromLatin1(ApiErrorDomain::kNetwork), static_cast<qint64>(reply.error()),
                  reply.errorString()};
}

// Ends the transfer once the body is known to exceed the cap, from its
// announced length or from what has arrived; the flag tells why it ended.
std::shared_ptr<bool> capBody(QNetworkReply* reply) {
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
    if (*tooLarge || (received <= kMaxReplyBytes && total <= kMaxReplyBytes)) return;
    *tooLarge = true;
    reply->abort();
  });
  return tooLarge;
}

QCoro::Task<ApiResult<QByteArray>> finish(ReplyPtr reply) {
  QNetworkReply* const raw = reply.get();
  const std::shared_ptr<bool> tooLarge = capBody(raw);
  co_await raw;
  if (*tooLarge) co_return replyTooLargeError();
  const QNetworkReply::NetworkError error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (isTransportError(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
    co_return transportError(*reply);
  }
  const QByteArray body = reply->readAll();
  if (auto rejected = checkStatus(status, body)) co_return std::move(*rejected);
  co_return body;
}

}  // namespace

ApiError replyTooLargeError() {
  return ApiError{QString::fromLatin1(ApiErrorDomain::kNetwork), QNetworkReply::UnknownContentError,
                  QStringLiteral("The reply is larger than %1 MiB.").arg(kMaxReplyBytes / (1024 * 1024))};
}

QNetworkAccessManager& networkAccessManager() {
  static QPointer<QNetworkAccessManager> manager;
  Q_ASSERT(QCoreApplication::instance() != nullptr);
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  if (manager.isNull()) manager = new QNetworkAccessManager(QCoreApplication::instance());
  return *manager;
}

QNetworkRequest getRequest(const QUrl& url, const QString& token) {
  QNetworkRequest request = baseRequest(url);
  request.setRawHeader("Authorization", bearer(token));
  return request;
}

QNetworkRequest postRequest(const QUrl& url, const std::optional<QString>& token) {
  QNetworkRequest request = baseRequest(url);
  request.setRawHeader("Content-Type", "application/json");
  if (token) request.setRawHeader("Authorization", bearer(*token));
  return request;
}

std::optional<ApiError> checkStatus(const QVariant& httpStatus, const QByteArray& body) {
  if (!httpStatus.isValid()) return std::nullopt;
  const int status = httpStatus.toInt();
  if (status >= 200 && status <= 299) return std::nullopt;

  // The body counts only as an object whose every value is a string.
  std::optional<QString> picked;
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (doc.isObject()) {
    const QJsonObject object = doc.object();
    const bool allText = std::all_of(object.begin(), object.end(),
                                     [](const auto& v) { return v.isString(); });
    if (allText) {
      if (object.contains(QLatin1String("message"))) {
        picked = object.value(QLatin1String("message")).toString();
      } else if (object.contains(QLatin1String("error"))) {
        picked = object.value(QLatin1String("error")).toString();
      }
    }
  }
  return ApiError{QString::fromLatin1(ApiErrorDomain::kApiService), status,
                  picked.value_or(QString::fromLatin1(kRequestFailed))};
}

QCoro::Task<ApiResult<QByteArray>> getBody(QUrl url, QString token) {
  auto finished = finish(ReplyPtr(networkAccessManager().get(getRequest(url, token))));
  co_return co_await finished;
}

QCoro::Task<ApiResult<QByteArray>> postBody(QUrl url, QJsonObject body, std::optional<QString> token) {
  const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
  auto finished = finish(ReplyPtr(networkAccessManager().post(postRequest(url, token), json)));
  co_return co_await finished;
}

}  // namespace quillvane::app::ApiTransport
