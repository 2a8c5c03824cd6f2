// The tunnel session: the session key of the handshake and the counter of
// sent frames. Built once the node has assigned the tunnel addresses, shared
// by the main task and the relay; the key is wiped when the last holder lets go.
#pragma once

#include <atomic>
#include <cstdint>

#include "quillvane/core/crypto.hpp"

namespace quillvane::engine {

struct TunnelSession {
  explicit TunnelSession(core::SessionKey k) : key(std::move(k)) {}

  // The sequence number of the next frame sent: 1 for the first, wrapping
  // from 4,294,967,295 to 0.
  std::uint32_t next_seq() { return tx_seq.fetch_add(1, std::memory_order_seq_cst) + 1; }

  const core::SessionKey key;
  std::atomic<std::uint32_t> tx_seq{0};
};

}  // namespace quillvane::engine
