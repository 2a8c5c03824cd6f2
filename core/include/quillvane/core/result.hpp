// Errors as values: an Error is a chain of messages, the outermost context
// first and the root cause last, like "TLS 握手失败" over "Connection reset by peer".
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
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

// A value or an error of type E. Small on purpose: just what the engine and
// core need. context() turns any error that can take a context message into
// the engine's Error chain, so a core result and an engine result both end up
// as a Result.
template <typename T, typename E>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  BasicResult(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Adds a context message to an error; a value passes through.
  BasicResult<T, Error> context(std::string message) && {
    if (ok()) return std::move(*this).value();
    return std::move(*this).error().context(std::move(message));
  }

 private:
  std::variant<T, E> v_;
};

struct Unit {};

template <typename E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(E error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { return held(error_); }
  E&& error() && { return std::move(held(error_)); }

  BasicResult<void, Error> context(std::string message) && {
    if (ok_) return {};
    return std::move(*this).error().context(std::move(message));
  }

 private:
  // An error type with an empty state (Error) is held as is, so error() of a
  // good status reads as an empty chain; others wait in an optional.
  static constexpr bool kHeldDirectly = std::is_default_constructible_v<E>;
  using Slot = std::conditional_t<kHeldDirectly, E, std::optional<E>>;
  static E& held(Slot& slot) {
    if constexpr (kHeldDirectly) return slot;
    else return *slot;
  }
  static const E& held(const Slot& slot) {
    if constexpr (kHeldDirectly) return slot;
    else return *slot;
  }

  Slot error_{};
  bool ok_ = true;
};

template <typename T>
using Result = BasicResult<T, Error>;
using Status = Result<void>;

}  // namespace quillvane
