/*
 * Checks the RoutingMode mapping both ways: each mode's stored text, the engine option it turns
 * into, and a hash that matches its text. Parsing accepts only the exact lowercase texts. The
 * stored setting falls back to safe for anything other than "smart".
 */
#include <gtest/gtest.h>

#include "../support/TestSettings.hpp"
#include "model/RoutingMode.hpp"

namespace quillvane::app {
namespace {

TEST(RoutingMode, RawValuesAndEngineOptions) {
  EXPECT_EQ(rawValue(RoutingMode::safe), QStringLiteral("safe"));
  EXPECT_EQ(rawValue(RoutingMode::smart), QStringLiteral("smart"));
  EXPECT_EQ(engineOption(RoutingMode::safe), QStringLiteral("--route-all"));
  EXPECT_EQ(engineOption(RoutingMode::smart), QStringLiteral("--smart"));
  // A mode hashes like its raw text.
  EXPECT_EQ(qHash(RoutingMode::smart), qHash(QStringLiteral("smart")));
}

TEST(RoutingMode, ParsingAcceptsOnlyTheExactTexts) {
  struct Case {
    const char* text;
    std::optional<RoutingMode> parsed;
  };
  // Matching is case-sensitive, with no trimming, and an empty text parses to nothing.
  const Case cases[] = {{"safe", RoutingMode::safe}, {"smart", RoutingMode::smart}, {"Smart", std::nullopt},
                        {"SAFE", std::nullopt},      {"", std::nullopt},            {"smart ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(routingModeFromRaw(QString::fromUtf8(c.text)), c.parsed) << c.text;
}

TEST(RoutingMode, StoredModeIsSmartOnlyForExactlySmart) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    RoutingMode mode;
  };
  // Missing, empty, differently cased or unknown values all give safe.
  const Case cases[] = {{nullptr, RoutingMode::safe}, {"smart", RoutingMode::smart}, {"Smart", RoutingMode::safe},
                        {"safe", RoutingMode::safe},  {"other", RoutingMode::safe},  {"", RoutingMode::safe}};
  for (const Case& c : cases) {
    // Cleared for each case so a value stored by an earlier case cannot leak into the next.
    test::clearSettings();
    if (c.stored) test::storeSetting(QStringLiteral("routingMode"), QString::fromUtf8(c.stored));
    EXPECT_EQ(storedRoutingMode(), c.mode) << (c.stored ? c.stored : "(nothing)");
  }
}

}  // namespace
}  // namespace quillvane::app
