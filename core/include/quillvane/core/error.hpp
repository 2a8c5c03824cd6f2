// The protocol core's error type. Every fallible operation of the core returns
// a QuillvaneError; the engine turns it into a quillvane::Error chain and adds
// the step it was doing ("Quillvane 握手失败", "读取 IP 分配包失败").
#pragma once

#include "quillvane/core/result.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace quillvane::core {

// Stream conditions that the OS has no errno for. They carry the texts the
// protocol uses in its reports: a stream that ends inside a message, and a
// stream that accepts a write with zero bytes.
enum class IoErrc {
  unexpected_eof = 1,  // "early eof"
  write_zero,          // "failed to write whole buffer"
};

const std::error_category& io_category() noexcept;
std::error_code make_error_code(IoErrc e) noexcept;

class QuillvaneError {
 public:
  enum class Kind { Io, Crypto, Handshake, Decode, AuthFailed };

  static QuillvaneError io(std::error_code ec) { return QuillvaneError(Kind::Io, ec, {}); }
  static QuillvaneError crypto(std::string text) { return QuillvaneError(Kind::Crypto, {}, std::move(text)); }
  static QuillvaneError handshake(std::string text) {
    return QuillvaneError(Kind::Handshake, {}, std::move(text));
  }
  static QuillvaneError decode(std::string text) { return QuillvaneError(Kind::Decode, {}, std::move(text)); }
  static QuillvaneError auth_failed() { return QuillvaneError(Kind::AuthFailed, {}, {}); }

  Kind kind() const { return kind_; }
  // The wrapped stream error (Io only; empty otherwise).
  const std::error_code& io_error() const { return io_; }
  // The text payload of Crypto, Handshake and Decode (empty otherwise).
  const std::string& text() const { return text_; }

  // "I/O 错误: early eof", "加密错误: ...", "认证失败" ...
  std::string display() const;

  // The error chain: the display text, then for Io the I/O error's own text
  // as its cause, so an Io report names that text twice.
  Error to_error() const;
  Error context(std::string message) const;

 private:
  QuillvaneError(Kind kind, std::error_code io, std::string text)
      : kind_(kind), io_(io), text_(std::move(text)) {}

  Kind kind_;
  std::error_code io_;
  std::string text_;
};

// A value or a QuillvaneError, shaped like quillvane::Result.
template <typename T>
class [[nodiscard]] CoreResult {
 public:
  CoreResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  CoreResult(QuillvaneError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const QuillvaneError& error() const { return std::get<1>(v_); }

  // Into the engine's error chain, adding the step's context message.
  Result<T> context(std::string message) && {
    if (ok()) return std::move(*this).value();
    return error().context(std::move(message));
  }

 private:
  std::variant<T, QuillvaneError> v_;
};

template <>
class [[nodiscard]] CoreResult<void> {
 public:
  CoreResult() = default;
  CoreResult(QuillvaneError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const QuillvaneError& error() const { return *error_; }

  Status context(std::string message) && {
    if (ok()) return {};
    return error().context(std::move(message));
  }

 private:
  std::optional<QuillvaneError> error_;
};

using CoreStatus = CoreResult<void>;

}  // namespace quillvane::core

template <>
struct std::is_error_code_enum<quillvane::core::IoErrc> : std::true_type {};
