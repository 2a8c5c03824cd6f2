#include "dns/dns_rules.hpp"

#include "lists/embedded_lists.hpp"
#include "log/logging.hpp"
#include "lists/payload_list.hpp"
#include "text/unicode_text.hpp"

namespace quillvane::engine {

namespace dns_rules {

namespace {
constexpr std::string_view kSuffixMark = "+.";
}  // namespace

RuleSets parse_rules(std::string_view list_text) {
  RuleSets sets;
  // Nearly every line of a real list is a suffix entry: room for all of them
  // (and all their bytes) up front, so loading never rehashes or reallocates.
  sets.suffix.reserve(payload_list::line_count(list_text), list_text.size());
  payload_list::for_each_entry(list_text, [&](std::string_view entry) {
    if (entry.find('/') != std::string_view::npos) return;  // an address block
    // Lower-casing leaves the ASCII "+." in front, so the mark is read from
    // the entry as written.
    const bool suffix = entry.starts_with(kSuffixMark);
    NameSet& set = suffix ? sets.suffix : sets.exact;
    if (unicode_text::is_ascii(entry)) {
      set.insert_ascii_lower(suffix ? entry.substr(kSuffixMark.size()) : entry);
    } else {
      const std::string lower = unicode_text::to_lower(entry);
      set.insert(suffix ? std::string_view(lower).substr(kSuffixMark.size()) : std::string_view(lower));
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
  if (exact.contains(name)) return true;
  if (suffix.empty()) return false;
  for (std::string_view candidate = name;;) {
    if (suffix.contains(candidate)) return true;
    const auto dot = candidate.find('.');
    if (dot == std::string_view::npos) return false;
    candidate.remove_prefix(dot + 1);
  }
}

}  // namespace quillvane::engine
