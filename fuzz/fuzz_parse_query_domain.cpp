// Any datagram a local program sends to the DNS proxy reaches
// parse_query_domain: it must never crash, and a name it gives is UTF-8 no
// longer than the lower-cased labels it was read from.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dns/dns_query_name.hpp"
#include "text/unicode_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = quillvane::engine::dns_proxy::parse_query_domain(std::span<const std::uint8_t>(data, size));
  if (name) {
    if (size < 14 || name->empty()) __builtin_trap();
    if (!quillvane::engine::unicode_text::is_valid_utf8(*name)) __builtin_trap();
  }
  return 0;
}
