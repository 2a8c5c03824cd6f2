// Errors as values: an Error is a chain of messages, the outermost context
// first and the root cause last, like "TLS 握手失败" over "Connection reset by peer".
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace quillvane {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  // An OS or stream error: its message text is the root cause.
  explicit Error(const std::error_code& ec) { chain_.push_back(ec.message()); }

  // Wraps this error in an outer context message.
  Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }
  Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  // Appends an inner cause below the current innermost one.
  Error caused_by(std::string cause) && {
    chain_.push_back(std::move(cause));
    return std::move(*this);
  }

  // Outermost message first.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front(); }

 private:
  std::vector<std::string> chain_;
};

// A value or an Error. Small on purpose: just what the engine and core need.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Adds a context message to an error; a value passes through.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::move(error()).context(std::move(message));
  }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

  Result context(std::string message) && {
    if (ok_) return std::move(*this);
    return std::move(error_).context(std::move(message));
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace quillvane
