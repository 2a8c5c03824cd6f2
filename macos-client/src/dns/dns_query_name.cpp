#include "dns/dns_query_name.hpp"

#include <string_view>

#include "text/unicode_text.hpp"

namespace quillvane::engine::dns_proxy {

namespace {
constexpr std::size_t kHeaderLength = 12;      // the fixed DNS header before the question
constexpr std::uint8_t kPointerMark = 0xC0;    // both top bits set: a compression pointer
constexpr std::uint8_t kRootLabel = 0;         // the zero byte that ends a name
}  // namespace

std::optional<std::string> parse_query_domain(std::span<const std::uint8_t> datagram) {
  const std::size_t size = datagram.size();
  if (size < kHeaderLength + 1) return std::nullopt;
  const std::uint8_t first = datagram[kHeaderLength];
  if (first == kRootLabel || first >= kPointerMark) return std::nullopt;

  std::string name;
  std::size_t start = kHeaderLength + 1;
  std::size_t end = start + first;
  while (end <= size) {
    const std::string_view label(reinterpret_cast<const char*>(datagram.data() + start), end - start);
    if (!unicode_text::is_valid_utf8(label)) return std::nullopt;
    if (start > kHeaderLength + 1) name.push_back('.');
    name += unicode_text::to_lower(label);
    if (end >= size) return std::nullopt;  // no closing byte
    const std::uint8_t next = datagram[end];
    if (next == kRootLabel || next >= kPointerMark) return name;
    start = end + 1;
    end = end + 1 + next;
  }
  return std::nullopt;
}

}  // namespace quillvane::engine::dns_proxy
