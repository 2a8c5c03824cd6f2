// Domain rules of smart mode: which names the DNS proxy resolves through the
// proxy upstream and which through the direct upstream. Built once from the
// two embedded domain lists, then only read (shared by all query tasks).
#pragma once

#include <absl/container/flat_hash_set.h>

#include <string>
#include <string_view>

namespace quillvane::engine {

// A hash set of lower-case names. Looked up by string views (slices of a
// query name), so a lookup allocates nothing; open addressing with one
// metadata byte per slot, so a miss (most lookups of the suffix walk) rarely
// touches more than one cache line.
using NameSet = absl::flat_hash_set<std::string>;

// Lookup by a slice (the library has its own string view type).
inline bool contains(const NameSet& set, std::string_view name) noexcept {
  return set.contains(absl::string_view(name.data(), name.size()));
}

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
