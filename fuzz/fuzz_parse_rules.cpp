// parse_rules reads list text; whatever the text, it must not crash, every
// exact entry must match itself and every suffix entry must match a name
// one label below it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dns/dns_rules.hpp"

using quillvane::engine::DomainRules;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto sets = quillvane::engine::dns_rules::parse_rules(text);
  int checked = 0;
  for (const auto& e : sets.exact) {
    if (checked++ > 64) break;
    if (!e.empty() && e.back() != '.' && !DomainRules::matches(e, {}, sets.exact)) __builtin_trap();
  }
  for (const auto& s : sets.suffix) {
    if (checked++ > 128) break;
    if (s.empty() || s.back() == '.') continue;
    if (!DomainRules::matches("x." + std::string(s), sets.suffix, {})) __builtin_trap();
    if (!DomainRules::matches(s, sets.suffix, {})) __builtin_trap();
  }
  return 0;
}
