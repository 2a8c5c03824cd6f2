/*
 * Checks the unicode_text helpers against fixed inputs. Each test compares one helper's result
 * with a literal: trimming, strict UTF-8 validation and lower-casing.
 */
#include "text/unicode_text.hpp"

#include <gtest/gtest.h>

namespace ut = quillvane::engine::unicode_text;

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(ut::trim_white_space(" \t\r\n\v\fa b\t "), "a b");
  EXPECT_EQ(ut::trim_white_space("\xE2\x80\x83x\xE3\x80\x80\xC2\x85"), "x");
  EXPECT_EQ(ut::trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  // Input made only of white space trims to the empty string, not to a single blank.
  EXPECT_EQ(ut::trim_white_space("   "), "");
}

// One row of the table below: the bytes given to is_valid_utf8 and the answer it must give.
struct Utf8Case {
  std::string bytes;
  bool valid;
};

TEST(UnicodeText, ValidatesUtf8Strictly) {
  const Utf8Case cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xE4\xB8\xAD\xE6\x96\x87", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
      {std::string("a\0b", 3), true},
  };
  // The loop shares one source line for every row, so the failing bytes are printed to tell the
  // rows apart.
  for (const auto& c : cases) EXPECT_EQ(ut::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(UnicodeText, LowerCasesFullUnicode) {
  // ASCII letters are lowered and the dots are kept as they are.
  EXPECT_EQ(ut::to_lower("B.Alpha.TEST"), "b.alpha.test");
  EXPECT_EQ(ut::to_lower("\xC3\x89" "COLE"), "\xC3\xA9" "cole");                        // ÉCOLE -> école
  EXPECT_EQ(ut::to_lower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");      // ПРИ -> при
  EXPECT_EQ(ut::to_lower("\xC4\xB0"), "i\xCC\x87");                                     // İ -> i + combining dot
  EXPECT_EQ(ut::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");                      // ΟΣ -> ος (final sigma)
  // The "xn--" prefix is lowered like any other ASCII text.
  EXPECT_EQ(ut::to_lower("xn--ABC"), "xn--abc");
}
