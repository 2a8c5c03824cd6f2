// Real-looking data for the fake service, as a real account sees it: many
// nodes around the world with short and very long names, some offline or
// in maintenance, and a subscription with a long plan name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeService.hpp"

namespace quillvane::testing {

// `count` nodes with ids from `firstId`, cycling through a table of places
// (the n-th round numbers its names n). Every node's address is a closed
// port on 127.0.0.1, so a latency probe of one never leaves the machine and
// ends at once.
std::vector<FakeNode> sampleNodes(int count, int64_t firstId = 1);

// The "subscription" JSON of an active plan named `planName` that runs
// until `expiresAt` (an ISO 8601 date-time).
std::string activeSubscriptionJson(const std::string& planName, const std::string& expiresAt);

}  // namespace quillvane::testing
