/*
 * Checks TunnelSession: tx_seq starts at 0, next_seq returns the incremented value (1 first) and
 * wraps from 4,294,967,295 to 0, and the session keeps the key it was built with.
 */
#include "relay/tunnel_session.hpp"

#include <gtest/gtest.h>

namespace quillvane::engine {
namespace {

core::SessionKey key() {
  std::array<std::uint8_t, core::KEY_LEN> bytes{};
  bytes.fill(7);
  return core::SessionKey::from_bytes(bytes);
}

TEST(TunnelSession, SequenceNumbersStartAtOneAndWrapToZero) {
  TunnelSession session(key());
  EXPECT_EQ(session.tx_seq.load(), 0u);
  EXPECT_EQ(session.next_seq(), 1u);
  EXPECT_EQ(session.next_seq(), 2u);
  session.tx_seq = 4'294'967'294u;
  EXPECT_EQ(session.next_seq(), 4'294'967'295u);
  EXPECT_EQ(session.next_seq(), 0u);
  EXPECT_EQ(session.key.bytes()[0], 7);
}

}  // namespace
}  // namespace quillvane::engine
