/*
 * Reads a payload list into a suffix set and an exact set of lower-cased names. It then answers
 * whether a name, or one of its parents, is listed. load parses the direct list and then the proxy
 * list, and moves the four sets into the rules. matches tries the exact set on the whole name,
 * then the suffix set on the name and each parent in turn.
 */
#include "dns_rules.hpp"

#include "embedded_lists.hpp"
#include "logging.hpp"
#include "payload_list.hpp"
#include "unicode_text.hpp"

namespace quillvane::engine {

namespace dns_rules {

namespace {
constexpr std::string_view kSuffixMark = "+.";
}  // namespace

RuleSets parse_rules(std::string_view list_text) {
  RuleSets sets;
  // Nearly every line of a real list is a suffix entry: reserving for all of
  // them saves the rehashing while the sets grow.
  sets.suffix.reserve(payload_list::line_count(list_text));
  payload_list::for_each_entry(list_text, [&](std::string_view entry) {
    if (entry.find('/') != std::string_view::npos) return;  // an address block
    // The "+." mark is ASCII, so it survives lower-casing and can be tested afterwards. Duplicate
    // entries simply fail to insert.
    std::string name = unicode_text::to_lower(entry);
    if (name.starts_with(kSuffixMark)) {
      // For example, "+.Example.COM" becomes "example.com" in the suffix set.
      name.erase(0, kSuffixMark.size());
      sets.suffix.insert(std::move(name));
    } else {
      sets.exact.insert(std::move(name));
    }
  });
  return sets;
}

}  // namespace dns_rules

DomainRules DomainRules::load() { return load(direct_domains_list(), proxy_domains_list()); }

DomainRules DomainRules::load(std::string_view direct_list, std::string_view proxy_list) {
  auto direct = dns_rules::parse_rules(direct_list);
  auto proxy = dns_rules::parse_rules(proxy_list);
  DomainRules rules{std::move(direct.suffix), std::move(direct.exact), std::move(proxy.suffix),
                    std::move(proxy.exact)};
  log::info(log::target::kDnsRules, "域名规则已加载：直连 {}+{} 条，代理 {}+{} 条", rules.direct_suffix.size(),
            rules.direct_exact.size(), rules.proxy_suffix.size(), rules.proxy_exact.size());
  return rules;
}

bool DomainRules::matches(std::string_view name, const NameSet& suffix, const NameSet& exact) noexcept {
  while (name.ends_with('.')) name.remove_suffix(1);
  if (contains(exact, name)) return true;
  // With no suffix entries the walk could never match, so it is skipped.
  if (suffix.empty()) return false;
  // For "a.b.com" the walk tries "a.b.com", then "b.com", then "com", and ends false once no dot
  // is left.
  for (std::string_view candidate = name;;) {
    if (contains(suffix, candidate)) return true;
    const auto dot = candidate.find('.');
    if (dot == std::string_view::npos) return false;
    candidate.remove_prefix(dot + 1);
  }
}

}  // namespace quillvane::engine
