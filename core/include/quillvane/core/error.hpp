// The protocol core's error type. Every fallible operation of the core returns
// a QuillvaneError; the engine turns it into a quillvane::Error chain and adds
// the step it was doing ("Quillvane 握手失败", "读取 IP 分配包失败").
#pragma once

#include "quillvane/core/result.hpp"

#include <string>
#include <system_error>
#include <utility>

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

// A value or a QuillvaneError; context() turns it into a quillvane::Result.
template <typename T>
using CoreResult = BasicResult<T, QuillvaneError>;
using CoreStatus = CoreResult<void>;

}  // namespace quillvane::core

template <>
struct std::is_error_code_enum<quillvane::core::IoErrc> : std::true_type {};
