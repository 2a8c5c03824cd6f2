// The tunnel session: the session key of the handshake and the counter of
// sent frames. Built once the node has assigned the tunnel addresses, shared
// by the main task and the relay; the key is wiped when the last holder lets go.
// sent frames, shared by the main task and the relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "quillvane/core/crypto.hpp"

namespace quillvane::engine {

struct TunnelSession {
  explicit TunnelSession(core::SessionKey k) : key(std::move(k)) {}

  // The sequence number of the next frame sent: 1 for the first, wrapping
  // from 4,294,967,295 to 0.
  std::uint32_t next_seq() { return tx_seq.fetch_add(1, std::memory_order_seq_cst) + 1; }

  const core::SessionKey key;
  std::atomic<std::uint32_t> tx_seq{0};
  explicit TunnelSession(core::SessionKey session_key) : key(std::move(session_key)) {}

  const core::SessionKey key;             // wiped when the last holder lets go
  std::atomic<std::uint32_t> tx_seq{0};   // frames sent so far

  // The sequence number of the next frame: 1 for the first frame of a
  // session, wrapping after 4,294,967,295 to 0.
  std::uint32_t next_seq() { return tx_seq.fetch_add(1, std::memory_order_seq_cst) + 1; }
};

}  // namespace quillvane::engine
