/*
 * Tests how payload_list pulls quoted entries out of list text. Each ReadCase pairs an input with
 * the entries that entries() must return, and the suite makes one named test per case. Two more
 * tests check that for_each_entry hands out views that point into the caller's own text, and how
 * entry_of_line treats a single line.
 */
#include "lists/payload_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pl = quillvane::engine::payload_list;
using Entries = std::vector<std::string_view>;

// name becomes the generated test's name, so it must be unique and made only of letters, digits
// and underscores.
struct ReadCase {
  const char* name;
  std::string text;
  Entries want;
};

class PayloadListRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PayloadListRead, ReadsEntriesByTheRule) {
  EXPECT_EQ(pl::entries(GetParam().text), GetParam().want);
}

// Taken together, the cases set these rules: a line counts only if, after blanks, tabs or Unicode
// white space, it starts with "- '" and ends with a quote. The entry runs from that quote to the
// last one, so "it's" stays whole. Only LF ends a line, so a lone CR stays inside an entry. An
// empty entry is dropped, but a single blank is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadListRead,
    ::testing::Values(
        ReadCase{"plain", "payload:\n  - '+.Alpha.TEST'\n  - 'shop.test'\n", {"+.Alpha.TEST", "shop.test"}},
        ReadCase{"crlf", "payload:\r\n  - 'a.test'\r\n  - 'b.test'\r\n", {"a.test", "b.test"}},
        ReadCase{"last_line_without_lf", "payload:\n  - 'a.test'\n  - 'b.test'", {"a.test", "b.test"}},
        ReadCase{"blanks_and_tabs_around", "payload:\n \t - 'a.test'  \t\n- 'b.test'\n", {"a.test", "b.test"}},
        ReadCase{"unicode_white_space_around", "\xE3\x80\x80- 'a.test'\xC2\xA0\n", {"a.test"}},
        ReadCase{"empty_entry_skipped", "payload:\n  - ''\n  - 'x'\n", {"x"}},
        ReadCase{"inner_blank_kept", "  - ' '\n", {" "}},
        ReadCase{"missing_close_quote", "  - 'a.test\n  - a.test'\n  -'a.test'\n", {}},
        ReadCase{"other_keys_and_comments", "payload:\n# - 'c'\nkey: - 'x'\n\n", {}},
        ReadCase{"quote_inside_kept", "  - 'it's'\n", {"it's"}},
        ReadCase{"empty_text", "", {}},
        ReadCase{"lone_cr_is_not_a_line_end", "  - 'a'\r  - 'b'\n", {"a'\r  - 'b"}},
        ReadCase{"multibyte_entry", "  - '\xC3\xA9'\n", {"\xC3\xA9"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An entry that is a CIDR range comes through like any other quoted string.
TEST(PayloadList, ForEachEntryGivesSlicesOfTheText) {
  const std::string text = "payload:\n  - '1.0.1.0/24'\n  - '2001:db8::/32'\n";
  std::vector<std::string_view> seen;
  pl::for_each_entry(text, [&](std::string_view e) { seen.push_back(e); });
  ASSERT_EQ(seen.size(), 2u);
  // Pointer equality shows the view lies inside text itself rather than in a copy.
  EXPECT_EQ(seen[0].data(), text.data() + text.find("1.0.1.0"));
  EXPECT_EQ(seen[1], "2001:db8::/32");
}

TEST(PayloadList, EntryOfLine) {
  EXPECT_EQ(pl::entry_of_line("- 'x'"), std::optional<std::string_view>("x"));
  EXPECT_EQ(pl::entry_of_line("- ''"), std::nullopt);
  EXPECT_EQ(pl::entry_of_line("payload:"), std::nullopt);
  // A lone quote cannot serve both as the opening and the closing quote, so it yields nothing.
  EXPECT_EQ(pl::entry_of_line("'"), std::nullopt);
}
