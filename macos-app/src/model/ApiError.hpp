// Errors of the service API client as values. An error carries a text domain,
// an integer code and the description the screens show. The client makes
// errors of domain "ApiService" itself (code = HTTP status); errors of the
// HTTP layer and of the JSON reader keep their own domains and codes.
#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <variant>

namespace quillvane::app {

struct ApiError {
  QString domain;
  qint64 code = 0;
  QString description;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Domains of the errors this client can hand to its callers.
namespace ApiErrorDomain {
inline constexpr auto kApiService = "ApiService";      // non-2xx reply of the service
inline constexpr auto kNetwork = "QNetworkReply";      // HTTP layer (code = QNetworkReply::NetworkError)
inline constexpr auto kJsonReader = "JsonReader";      // reply body not readable into its record
}  // namespace ApiErrorDomain

// Codes of the JSON reader's errors.
enum class JsonReadError : qint64 {
  Malformed = 1,     // not well-formed JSON (an empty body included)
  MissingValue = 2,  // a required key is missing or null
  WrongType = 3,     // a value of another JSON type than the record expects
  InvalidValue = 4,  // a value of the right type that cannot be used (a token with a control character)
};

// A value or an ApiError.
template <typename T>
class [[nodiscard]] ApiResult {
 public:
  // Only a placeholder for code that needs default construction (such as
  // QCoro::waitFor): it holds an error, never a made-up value.
  ApiResult() : v_(std::in_place_index<1>, ApiError{QString(), 0, QStringLiteral("No result")}) {}
  ApiResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  ApiResult(ApiError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const ApiError& error() const& { return std::get<1>(v_); }
  ApiError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ApiError> v_;
};

}  // namespace quillvane::app
