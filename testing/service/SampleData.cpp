/*
 * Builds sample data for the fake service: `sampleNodes` walks the 14-entry `kPlaces` table
 * round-robin and fills each `FakeNode` from the chosen place, while `activeSubscriptionJson`
 * builds the compact "subscription" JSON text through Qt's JSON classes. The node names come from
 * `numbered`, which puts the round number into each place's name pattern. Neither function keeps
 * any state between calls.
 */
#include "SampleData.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace quillvane::testing {
namespace {

// One row of the place table; every pointer refers to a string literal, so the table can be
// constexpr.
struct Place {
  const char* name;  // "%02d" stands for the node's number
  const char* countryCode;
  const char* countryName;
  const char* flag;
  const char* status;
};

// A mix a real service shows: plain city names, long marketing names, names
// in Chinese, and nodes that are not online.
constexpr std::array kPlaces = {
    Place{"Tokyo %02d", "JP", "Japan", "\U0001F1EF\U0001F1F5", "ONLINE"},
    Place{"Frankfurt Premium Streaming Optimised Gateway %02d (10 Gbps)", "DE", "Germany", "\U0001F1E9\U0001F1EA",
          "ONLINE"},
    Place{"Singapore %02d", "SG", "Singapore", "\U0001F1F8\U0001F1EC", "ONLINE"},
    Place{"United Kingdom - London Premium %02d", "GB", "United Kingdom", "\U0001F1EC\U0001F1E7", "OFFLINE"},
    Place{"Los Angeles %02d", "US", "United States", "\U0001F1FA\U0001F1F8", "ONLINE"},
    Place{"\xE9\xA6\x99\xE6\xB8\xAF IPLC \xE4\xB8\x93\xE7\xBA\xBF %02d", "HK", "Hong Kong", "\U0001F1ED\U0001F1F0",
          "ONLINE"},
    Place{"Amsterdam %02d", "NL", "Netherlands", "\U0001F1F3\U0001F1F1", "MAINTENANCE"},
    Place{"Seoul Gaming Low Latency %02d", "KR", "South Korea", "\U0001F1F0\U0001F1F7", "ONLINE"},
    Place{"\xE5\x8F\xB0\xE5\x8C\x97 HiNet %02d", "TW", "Taiwan", "\U0001F1F9\U0001F1FC", "ONLINE"},
    Place{"Sydney %02d", "AU", "Australia", "\U0001F1E6\U0001F1FA", "OFFLINE"},
    Place{"Toronto %02d", "CA", "Canada", "\U0001F1E8\U0001F1E6", "ONLINE"},
    Place{"Paris %02d", "FR", "France", "\U0001F1EB\U0001F1F7", "ONLINE"},
    Place{"Moscow %02d", "RU", "Russia", "\U0001F1F7\U0001F1FA", "ONLINE"},
    Place{"S\xC3\xA3o Paulo %02d", "BR", "Brazil", "\U0001F1E7\U0001F1F7", "ONLINE"},
};

// Discard, closed on a machine that runs no such service.
constexpr int64_t kClosedPort = 9;

// `pattern` with its "%02d" replaced by `number` in two digits or more.
std::string numbered(const char* pattern, int number) {
  // Only the first "%02d" is replaced; a pattern without one is returned unchanged.
  std::string text = pattern;
  std::string digits = std::to_string(number);
  // Pads to two digits by hand, e.g. 3 gives "03", 12 stays "12" and 123 stays "123", with no
  // width limit.
  if (digits.size() < 2) digits.insert(0, "0");
  if (const auto at = text.find("%02d"); at != std::string::npos) text.replace(at, 4, digits);
  return text;
}

}  // namespace

// A count of zero or less gives an empty vector.
std::vector<FakeNode> sampleNodes(int count, int64_t firstId) {
  std::vector<FakeNode> nodes;
  for (int i = 0; i < count; ++i) {
    // Index i picks place i mod 14, so i = 14 returns to Tokyo.
    const Place& place = kPlaces[static_cast<size_t>(i) % kPlaces.size()];
    FakeNode node;
    node.id = firstId + i;
    // The round number is 1 + i / 14, so i = 0 gives "Tokyo 01" and i = 14 gives "Tokyo 02".
    node.name = numbered(place.name, 1 + i / static_cast<int>(kPlaces.size()));
    node.countryCode = place.countryCode;
    node.countryName = place.countryName;
    node.flagEmoji = place.flag;
    node.host = "127.0.0.1";
    // `sni` is left unset on every sample node.
    node.port = kClosedPort;
    node.status = place.status;
    // Spreads the load over 0..100: i = 0 gives 17, i = 1 gives 46, and i = 4 gives 133 % 101 =
    // 32.
    node.loadPercent = (17 + 29 * i) % 101;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::string activeSubscriptionJson(const std::string& planName, const std::string& expiresAt) {
  const QJsonObject subscription{{"status", "ACTIVE"},
                                 {"planName", QString::fromStdString(planName)},
                                 {"expiresAt", QString::fromStdString(expiresAt)}};
  // Compact output keeps the JSON on a single line.
  return QJsonDocument(subscription).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace quillvane::testing
