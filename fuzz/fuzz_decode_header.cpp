// Every frame header the node sends reaches decode_header. Whatever the ten
// bytes, it must not crash; a header it accepts must carry a known packet
// type, and writing the decoded fields back must give the same bytes (the
// version byte aside, which a receiver does not examine).
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillvane/core/packet.hpp"

using namespace quillvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER_LEN) return -1;
  HeaderBytes header{};
  for (std::size_t i = 0; i < HEADER_LEN; ++i) header[i] = data[i];
  const auto decoded = decode_header(header);
  if (!decoded) {
    if (decoded.error().kind() != QuillvaneError::Kind::Decode) __builtin_trap();
    return 0;
  }
  if (!packet_type_from_byte(static_cast<std::uint8_t>(decoded->packet_type))) __builtin_trap();
  FrameHeader again;
  again.version = header[2];
  again.packet_type = decoded->packet_type;
  again.seq = decoded->seq;
  again.length = decoded->length;
  if (again.to_bytes() != header) __builtin_trap();
  return 0;
}
