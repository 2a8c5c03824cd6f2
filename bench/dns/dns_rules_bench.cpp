// Domain rules: loading time and resident memory of the embedded lists, and
// the cost of one name test. Prints figures with a baseline of the same run:
// loading against a plain scan of the same lists by the reading rule, the
// name test against one hash lookup of the whole name.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dns/dns_rules.hpp"
#include "lists/embedded_lists.hpp"
#include "lists/payload_list.hpp"
#include "process_figures.hpp"

namespace qe = quillvane::engine;
using Clock = std::chrono::steady_clock;

namespace {

using quillvane::bench::rss_kib;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Typical query names: hits on either list a few labels below the entry,
// exact hits, and misses of several labels.
std::vector<std::string> typical_names(const qe::DomainRules& rules) {
  std::vector<std::string> names;
  const char* prefixes[] = {"www.", "img.cdn.", "api.v2.", ""};
  int i = 0;
  for (const auto* set : {&rules.direct_suffix, &rules.proxy_suffix}) {
    int taken = 0;
    for (const auto& s : *set) {
      if (taken++ == 2000) break;
      names.push_back(prefixes[i++ % 4] + std::string(s));
    }
  }
  for (const auto s : rules.direct_exact) names.emplace_back(s);
  for (int k = 0; k < 2000; ++k) names.push_back(fmt::format("host{}.shop{}.example.test", k, k % 97));
  return names;
}

}  // namespace

int main() {
  constexpr int kRounds = 15;
  const auto direct = qe::direct_domains_list();
  const auto proxy = qe::proxy_domains_list();

  // Baseline: the reading rule alone over both lists.
  std::vector<double> scan_ms;
  std::size_t entries = 0;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    entries = 0;
    for (auto list : {direct, proxy}) qe::payload_list::for_each_entry(list, [&](std::string_view) { ++entries; });
    scan_ms.push_back(ms_since(t0));
  }

  // Resident memory added by one set of rules kept alive.
  const long rss_before = rss_kib();
  const auto t_first = Clock::now();
  auto kept = qe::DomainRules::load(direct, proxy);
  const double first_ms = ms_since(t_first);
  const long rss_after = rss_kib();

  std::vector<double> load_ms;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    auto rules = qe::DomainRules::load(direct, proxy);
    load_ms.push_back(ms_since(t0));
  }

  // Name test: proxy sets then direct sets, as the proxy does per query.
  const auto names = typical_names(kept);
  constexpr int kPasses = 50;
  std::size_t hits = 0;
  auto t0 = Clock::now();
  for (int p = 0; p < kPasses; ++p)
    for (const auto& n : names)
      hits += qe::DomainRules::matches(n, kept.proxy_suffix, kept.proxy_exact) ||
              qe::DomainRules::matches(n, kept.direct_suffix, kept.direct_exact);
  const double match_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (kPasses * names.size());

  std::size_t found = 0;
  t0 = Clock::now();
  for (int p = 0; p < kPasses; ++p)
    for (const auto& n : names) found += kept.direct_suffix.contains(n);
  const double lookup_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (kPasses * names.size());

  std::printf("domain rules: %zu entries in %zu + %zu bytes of list text\n", entries, direct.size(), proxy.size());
  std::printf("  load (parse both lists into four sets): first %.1f ms, median of %d %.1f ms\n", first_ms, kRounds,
              median(load_ms));
  std::printf("  baseline scan by the reading rule only:  median %.2f ms  (load/scan ratio %.1f)\n", median(scan_ms),
              median(load_ms) / median(scan_ms));
  std::printf("  resident memory added by one loaded rule set: %.1f MiB\n", (rss_after - rss_before) / 1024.0);
  std::printf("  matches (proxy sets, then direct sets): %.1f ns per name over %zu typical names (%zu hits/pass)\n",
              match_ns, names.size(), hits / kPasses);
  std::printf("  baseline one hash lookup of the whole name: %.1f ns  (ratio %.1f)  [%zu]\n", lookup_ns,
              match_ns / lookup_ns, found / kPasses);
  return 0;
}
