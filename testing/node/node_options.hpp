// The test node's settings and its command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "node_cert.hpp"
#include "node_relay.hpp"
#include "quillvane/core/result.hpp"
#include "shaped_stream.hpp"

namespace quillvane::testnode {

// What the node sends in place of a well-formed first frame.
enum class FirstFrame {
  Assignment,  // the IP assignment, sealed under the session key
  Garbage,     // random bytes
  TooLong,     // a header whose length announces 65,535 bytes, few of them sent
};

struct NodeOptions {
  std::string listen = "127.0.0.1:0";     // loopback unless inside a private namespace
  std::vector<std::uint8_t> psk;          // the pre-shared key bytes
  CertSource cert;
  bool once = false;                      // serve one connection, then exit

  // The IP assignment frame.
  std::vector<std::uint8_t> assignment;   // payload, "10.8.0.2/10.8.0.1" by default
  std::uint8_t first_frame_type = 3;      // packet type byte of the first frame (Control)
  FirstFrame first_frame = FirstFrame::Assignment;
  bool broken_tag = false;                // flip a bit of the first frame's tag
  std::size_t garbage_bytes = 64;

  // Endings.
  bool close_after_tls = false;           // close before the handshake
  bool close_after_handshake = false;     // close without sending a frame
  std::optional<unsigned> close_after_frames;  // a Close frame after N frames
  WriteShape shape;                       // slow / piecewise writes, close at byte N
  bool abrupt_close = false;              // end with a bare TCP close, no TLS close_notify

  RelayOptions relay;                     // relay mode, see node_relay.hpp
};

// Parses argv; on --help or an error prints the parser's text and returns the
// exit status to end with.
std::variant<NodeOptions, int> parse_node_options(int argc, char** argv);

// Loopback addresses are always allowed; any other address only when this
// process runs in a private network namespace (a named one, or one that is
// not PID 1's).
Status check_listen_address_allowed(const std::string& host);

}  // namespace quillvane::testnode
