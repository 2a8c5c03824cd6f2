/*
 * parse_rules reads list text made of "- '...'" lines into lower-cased suffix entries (prefix
 * "+.") and exact entries. DomainRules::matches checks a name against a suffix set and an exact
 * set. DomainRules::load builds the direct and proxy sets and logs one INFO line with their sizes.
 * The tests pin down parsing edge cases, the matching walk and the sizes of the embedded lists.
 */
#include "dns/dns_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lists/embedded_lists.hpp"
#include "log/logging.hpp"

namespace qe = quillvane::engine;
using qe::DomainRules;
using qe::NameSet;

TEST(ParseRules, SplitsSuffixAndExactEntriesAndLowerCases) {
  // The "+." prefix is dropped and the rest goes to the suffix set; both kinds of entry are
  // lower-cased.
  const auto sets = qe::dns_rules::parse_rules("payload:\n  - '+.Alpha.TEST'\n  - 'shop.test'\n");
  EXPECT_EQ(sets.suffix, (NameSet{"alpha.test"}));
  EXPECT_EQ(sets.exact, (NameSet{"shop.test"}));
}

TEST(ParseRules, SkipsAddressBlocksAndEmptyEntriesReadsOddLineEnds) {
  // CRLF, extra indentation, trailing spaces and a last line with no newline are all read. Entries
  // containing "/" and the empty entry are dropped. "+." alone gives the empty suffix, and
  // non-ASCII capitals are lower-cased too.
  const auto sets = qe::dns_rules::parse_rules(
      "payload:\r\n"
      "  - '1.0.1.0/24'\r\n"
      "  - ''\r\n"
      "   - '+.crlf.test'   \r\n"
      "  - 'a.test/path'\n"
      "  - '+.'\n"
      "  - '+.\xC3\x89" "COLE.TEST'\n"
      "  - 'last.test'");
  EXPECT_EQ(sets.suffix, (NameSet{"crlf.test", "", "\xC3\xA9" "cole.test"}));
  EXPECT_EQ(sets.exact, (NameSet{"last.test"}));
}

TEST(ParseRules, DuplicatesCollapse) {
  // Lower-casing happens before insertion, so entries differing only in case collapse into one.
  const auto sets = qe::dns_rules::parse_rules("  - 'a.test'\n  - 'A.test'\n  - '+.b'\n  - '+.B'\n");
  EXPECT_EQ(sets.exact.size(), 1u);
  EXPECT_EQ(sets.suffix.size(), 1u);
}

struct MatchCase {
  const char* name;
  bool want;
};

TEST(DomainRulesMatches, SuffixEntryMatchesItselfAndNamesBelowOnly) {
  const NameSet suffix{"alpha.test"};
  const NameSet exact{"shop.test"};
  // Trailing dots are ignored, a suffix entry matches the name itself and any deeper name but not
  // a longer label (xalpha.test), and exact entries match only themselves. The name is not
  // lower-cased here, so upper-case input never matches.
  const MatchCase cases[] = {
      {"alpha.test", true},     {"b.alpha.test", true},   {"c.b.alpha.test", true}, {"xalpha.test", false},
      {"alpha.test.cn", false}, {"b.alpha.test.", true},  {"b.alpha.test...", true}, {"B.ALPHA.TEST", false},
      {"Alpha.test", false},    {"shop.test", true},      {"shop.test.", true},     {"b.shop.test", false},
      {"test", false},          {"", false},              {"...", false},           {".alpha.test", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DomainRules::matches(c.name, suffix, exact), c.want) << c.name;
}

TEST(DomainRulesMatches, EmptyNameMatchesOnlyWhenASetHoldsTheEmptyText) {
  EXPECT_FALSE(DomainRules::matches("", NameSet{"a"}, NameSet{"b"}));
  EXPECT_FALSE(DomainRules::matches("..", NameSet{}, NameSet{}));
  EXPECT_TRUE(DomainRules::matches("..", NameSet{}, NameSet{""}));
  EXPECT_TRUE(DomainRules::matches("", NameSet{""}, NameSet{}));
  // The empty suffix (the entry "+." alone) is reached only by the empty name:
  // the walk stops at the last label.
  EXPECT_FALSE(DomainRules::matches("a.test", NameSet{""}, NameSet{}));
}

TEST(DomainRulesMatches, ExactSetIsConsultedEvenWhenSuffixSetIsEmpty) {
  EXPECT_TRUE(DomainRules::matches("shop.test", NameSet{}, NameSet{"shop.test"}));
  EXPECT_FALSE(DomainRules::matches("b.shop.test", NameSet{}, NameSet{"shop.test"}));
}

TEST(DomainRulesLoad, LogsTheFourSetSizes) {
  qe::log::ScopedCapture capture;
  // The counts read suffix+exact for each side: direct 2+1, proxy 0+1.
  const auto rules = DomainRules::load("payload:\n  - '+.d1'\n  - '+.d2'\n  - 'd3'\n", "payload:\n  - 'p1'\n");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.level, qe::log::Level::Info);
  EXPECT_EQ(r.target, "quillvane_macos::dns_rules");
  EXPECT_EQ(r.message, "域名规则已加载：直连 2+1 条，代理 0+1 条");
  EXPECT_EQ(rules.direct_suffix, (NameSet{"d1", "d2"}));
  EXPECT_EQ(rules.proxy_exact, (NameSet{"p1"}));
}

// The counts of the lists the project ships with (see the data directory's
// description): entries are already unique, lower-case and free of "/".
TEST(DomainRulesLoad, EmbeddedListsGiveTheirRealCounts) {
  qe::log::ScopedCapture capture;
  // With no arguments, load() reads the embedded lists; the logged line gives their fixed counts.
  const auto rules = DomainRules::load();
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"域名规则已加载：直连 111151+397 条，代理 23287+99 条"});
  // Names of each list route by it.
  EXPECT_TRUE(DomainRules::matches("www.dell.ac", rules.proxy_suffix, rules.proxy_exact));
  EXPECT_TRUE(DomainRules::matches("mirror.astron.ac", rules.direct_suffix, rules.direct_exact));
  EXPECT_FALSE(DomainRules::matches("mirror.astron.ac", rules.proxy_suffix, rules.proxy_exact));
}
