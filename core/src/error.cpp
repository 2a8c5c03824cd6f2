/*
 * Defines the error category for the library's own I/O codes and renders QuillvaneError values as
 * display text and as generic Error values. For I/O errors, the system message is also attached as
 * a cause.
 */
#include "quillvane/core/error.hpp"

namespace quillvane::core {
namespace {

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quillvane.io"; }
  // Values outside IoErrc fall through to a generic message rather than an empty one.
  std::string message(int value) const override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::unexpected_eof:
        return "early eof";
      case IoErrc::write_zero:
        return "failed to write whole buffer";
    }
    return "unknown I/O error";
  }
};

}  // namespace

const std::error_category& io_category() noexcept {
  // A single static instance, because std::error_code compares categories by address.
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(IoErrc e) noexcept { return {static_cast<int>(e), io_category()}; }

std::string QuillvaneError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O 错误: " + io_.message();
    case Kind::Crypto:
      return "加密错误: " + text_;
    case Kind::Handshake:
      return "握手失败: " + text_;
    case Kind::Decode:
      return "数据包解码错误: " + text_;
    case Kind::AuthFailed:
      return "认证失败";
  }
  return {};
}

Error QuillvaneError::to_error() const {
  Error error(display());
  // For Io errors the underlying message is attached as a cause as well as shown in the text.
  if (kind_ == Kind::Io) return std::move(error).caused_by(io_.message());
  return error;
}

Error QuillvaneError::context(std::string message) const { return to_error().context(std::move(message)); }

}  // namespace quillvane::core
