/*
 * Validates and splits the node's IP assignment text. check_utf8 walks the bytes with
 * sequence_length, second_byte_ok and is_continuation, and stops at the first bad sequence.
 * parse_ip_assignment runs that check, then splits the text at its first '/'. check_ipv4_addresses
 * tests both parts with inet_pton; its errors show the node's text escaped.
 */
#include "relay/ip_assignment.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "log/escaped_text.hpp"

namespace quillvane::engine {
namespace {

// Length of the sequence a lead byte announces, 0 for a byte that cannot lead.
int sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  // A lead above F4 would encode past U+10FFFF.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte, which excludes overlong forms,
// surrogates and code points above U+10FFFF.
bool second_byte_ok(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    // For example, E0 80 80 would be U+0000 in three bytes, an overlong form.
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

bool is_ipv4(const std::string& text) {
  in_addr address{};
  // inet_pton returns 1 only for a valid dotted-decimal address.
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

Status check_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int length = sequence_length(bytes[i]);
    if (length == 1) {
      ++i;
      continue;
    }
    // Count how many bytes of the sequence are well formed.
    std::size_t good = 1;
    // good counts the lead plus the accepted bytes. A byte that cannot lead (length 0), such as a
    // stray 0x80, stays at 1.
    if (length > 0 && i + 1 < bytes.size() && second_byte_ok(bytes[i], bytes[i + 1])) {
      good = 2;
      while (good < static_cast<std::size_t>(length) && i + good < bytes.size() &&
             is_continuation(bytes[i + good])) {
        ++good;
      }
    }
    if (length > 0 && good == static_cast<std::size_t>(length)) {
      i += good;
      continue;
    }
    // "E2 82" at the very end gives good 2 reaching the end, so it is reported as incomplete. "E2
    // 41" gives good 1 before the end, so it is invalid.
    if (length > 0 && i + good == bytes.size()) {
      return Error(fmt::format("incomplete utf-8 byte sequence from index {}", i));
    }
    return Error(fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i));
  }
  return {};
}

Result<TunnelAddresses> parse_ip_assignment(std::span<const std::uint8_t> payload) {
  if (auto status = check_utf8(payload); !status) {
    return std::move(status).error().context("IP 分配包编码错误");
  }
  const std::string text(payload.begin(), payload.end());
  const auto slash = text.find('/');
  if (slash == std::string::npos) return Error(fmt::format("IP 分配包格式错误: {}", escaped_text::from_node(text)));
  return TunnelAddresses{text.substr(0, slash), text.substr(slash + 1)};
}

Status check_ipv4_addresses(const TunnelAddresses& addresses) {
  // Local is checked first, so the error names the first bad part.
  for (const auto* part : {&addresses.local, &addresses.peer}) {
    if (!is_ipv4(*part)) {
      return Error(fmt::format("不是 IPv4 地址: {}", escaped_text::from_node(*part)))
          .context(fmt::format("IP 分配包地址无效: {}/{}", escaped_text::from_node(addresses.local),
                               escaped_text::from_node(addresses.peer)));
    }
  }
  return {};
}

}  // namespace quillvane::engine
