// Domain rules of smart mode: which names the DNS proxy resolves through the
// proxy upstream and which through the direct upstream. Built once from the
// two embedded domain lists, then only read (shared by all query tasks).
#pragma once

#include <string_view>

#include "dns/name_set.hpp"

namespace quillvane::engine {

namespace dns_rules {

// The two sets of one domain list.
struct RuleSets {
  NameSet suffix;  // "+." entries without the "+.": the name and every name below it
  NameSet exact;   // plain entries: that name only
};

// Reads one payload list into its suffix and exact sets. Entries holding "/"
// (address blocks) are skipped; entries are lower-cased. Cannot fail.
RuleSets parse_rules(std::string_view list_text);

}  // namespace dns_rules

struct DomainRules {
  NameSet direct_suffix;
  NameSet direct_exact;
  NameSet proxy_suffix;
  NameSet proxy_exact;

  // Parses the embedded direct list, then the embedded proxy list, and logs
  // the four set sizes.
  static DomainRules load();
  // The same from the given list texts (tests, benchmarks).
  static DomainRules load(std::string_view direct_list, std::string_view proxy_list);

  // True when the name (trailing dots ignored) is in the exact set, or it or
  // a parent of it is in the suffix set. Case-sensitive: callers pass
  // lower-case names. Allocates nothing.
  static bool matches(std::string_view name, const NameSet& suffix, const NameSet& exact) noexcept;
};

}  // namespace quillvane::engine
