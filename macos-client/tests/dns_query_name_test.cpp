/*
 * Feeds parse_query_domain raw datagrams and compares its result with an expected name, or with
 * nullopt when no name should be read. The cases show that the name is read from byte 12 on and
 * lower-cased. The root name, a compression pointer at the start, labels that run past the end and
 * invalid UTF-8 all yield nothing. Labels read before a pointer are returned. The header fields
 * themselves are not checked.
 */
#include "dns/dns_query_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using quillvane::engine::dns_proxy::parse_query_domain;
using Bytes = std::vector<std::uint8_t>;

namespace {
// A 12-byte header followed by the given question bytes.
Bytes with_header(std::initializer_list<std::uint8_t> question) {
  // Only the length of this header matters; the last case shows that its field values are not
  // examined.
  Bytes d = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (auto b : question) d.push_back(b);
  return d;
}
}  // namespace

struct NameCase {
  const char* what;
  Bytes datagram;
  std::optional<std::string> want;
};

class ParseQueryDomain : public ::testing::TestWithParam<NameCase> {};

// Each instantiation is named from its case's what field by the lambda at the end of the list.
TEST_P(ParseQueryDomain, ReadsTheQuestionName) { EXPECT_EQ(parse_query_domain(GetParam().datagram), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQueryDomain,
    ::testing::Values(
        NameCase{"header_only_12_bytes", with_header({}), std::nullopt},
        NameCase{"empty_datagram", {}, std::nullopt},
        NameCase{"root_name", with_header({0, 0, 1, 0, 1}), std::nullopt},
        NameCase{"two_labels_lower_cased", with_header({1, 'B', 5, 'A', 'l', 'p', 'h', 'a', 4, 'T', 'e', 's', 't', 0, 0, 1, 0, 1}),
                 "b.alpha.test"},
        NameCase{"ends_with_zero_at_last_byte", with_header({3, 'a', 'b', 'c', 0}), "abc"},
        NameCase{"pointer_first", with_header({0xC0, 0x0C, 0, 1, 0, 1}), std::nullopt},
        NameCase{"length_192_is_a_pointer", with_header({192, 'x'}), std::nullopt},
        NameCase{"pointer_after_one_label", with_header({3, 'w', 'w', 'w', 0xC0, 0x10, 0, 1}), "www"},
        NameCase{"runs_to_the_end_without_closing_byte", with_header({3, 'a', 'b', 'c'}), std::nullopt},
        NameCase{"label_longer_than_datagram", with_header({9, 'a', 'b'}), std::nullopt},
        NameCase{"second_label_runs_off", with_header({1, 'a', 5, 'b', 'c'}), std::nullopt},
        NameCase{"invalid_utf8_label", with_header({2, 0xC3, 0x28, 0}), std::nullopt},
        NameCase{"utf8_label_lower_cased", with_header({2, 0xC3, 0x89, 0}), "\xC3\xA9"},
        NameCase{"length_191_accepted_as_length", [] {
                   // 191 is below 192, the smallest length byte read as a pointer, so it is a
                   // plain label of 191 bytes followed by the closing zero.
                   Bytes d = with_header({191});
                   d.insert(d.end(), 191, 'q');
                   d.push_back(0);
                   return d;
                 }(),
                 std::string(191, 'q')},
        NameCase{"header_not_examined", [] {
                   Bytes d = with_header({1, 'x', 0});
                   // These bytes are changed to contradict a normal query, and the parser must
                   // still return "x".
                   d[2] = 0xFF;
                   d[5] = 0;  // no questions claimed
                   return d;
                 }(),
                 "x"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });
