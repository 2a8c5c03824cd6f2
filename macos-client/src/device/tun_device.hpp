// The host's end of the tunnel: a point-to-point IPv4 interface whose packets
// all carry the 4-byte big-endian protocol-family header of macOS utun
// (2 for IPv4, 30 for IPv6), whatever the platform does underneath.
// utun_macos.cpp implements it on the utun kernel control, tun_linux.cpp on
// /dev/net/tun; callers never see the difference.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "quillvane/core/result.hpp"

namespace quillvane::engine::device {

// Protocol constants of the utun packet format.
inline constexpr std::size_t kFamilyHeaderLen = 4;
inline constexpr std::uint32_t kFamilyInet = 2;    // AF_INET on macOS
inline constexpr std::uint32_t kFamilyInet6 = 30;  // AF_INET6 on macOS
inline constexpr std::string_view kNetmask = "255.255.255.252";
inline constexpr std::string_view kUnknownName = "utun?";

// The family header for an IP packet: IPv6 when its version nibble is 6,
// IPv4 for anything else (including garbage).
constexpr std::uint32_t family_for_packet(std::uint8_t first_byte) {
  return (first_byte >> 4) == 6 ? kFamilyInet6 : kFamilyInet;
}
inline void put_family_header(std::uint8_t* at, std::uint32_t family) {
  at[0] = static_cast<std::uint8_t>(family >> 24);
  at[1] = static_cast<std::uint8_t>(family >> 16);
  at[2] = static_cast<std::uint8_t>(family >> 8);
  at[3] = static_cast<std::uint8_t>(family);
}

struct IoResult {
  std::error_code ec;
  std::size_t bytes = 0;
};

struct TunSettings {
  std::string local;  // interface address, dotted-decimal IPv4
  std::string peer;   // destination address, dotted-decimal IPv4
  int mtu = 1300;
};

// One tunnel interface. The read side and the write side may be used by two
// tasks at once (one each); neither side may be used by two tasks at once.
class TunDevice {
 public:
  virtual ~TunDevice() = default;

  // The system's interface name, or "utun?" when it could not be read.
  virtual const std::string& name() const = 0;

  // Non-blocking: one whole packet (family header first) into `buffer`, or
  // asio::error::would_block when none is waiting. A packet larger than the
  // buffer is truncated, as a datagram read is.
  virtual IoResult try_read(std::span<std::uint8_t> buffer) = 0;
  // Non-blocking: one packet (family header first), or would_block.
  virtual IoResult try_write(std::span<const std::uint8_t> packet) = 0;

  // Waits for and reads one packet.
  virtual asio::awaitable<IoResult> read(std::span<std::uint8_t> buffer) = 0;
  // Writes one packet, waiting while the device cannot take it. A device
  // may hold the packet back to send it joined with the next ones (errors
  // of that write come from a later write or flush).
  virtual asio::awaitable<IoResult> write(std::span<const std::uint8_t> packet) = 0;
  // Sends whatever write() has held back. The relay calls it before it
  // waits for more packets; a device that writes at once has nothing to do.
  virtual asio::awaitable<IoResult> flush() { co_return IoResult{}; }
  // True while write() holds packets back that flush() would send.
  virtual bool holds_packets() const { return false; }
  // True while packets of one device read are still to be handed out (a
  // device that reads trains of segments): try_read takes the next without
  // asking the system.
  virtual bool holds_read() const { return false; }
};

// Creates, configures (address, destination, netmask 255.255.255.252, MTU)
// and brings up the platform's interface. Addresses must be dotted-decimal
// IPv4. Errors carry the system's reason; the caller adds the step.
Result<std::unique_ptr<TunDevice>> create_platform_tun(const asio::any_io_executor& executor,
                                                       const TunSettings& settings);

using TunFactory =
    std::function<Result<std::unique_ptr<TunDevice>>(const asio::any_io_executor&, const TunSettings&)>;

// The engine's step: checks the address texts, creates the interface with
// the step's context message, reads the name and logs the utun line.
// Tests pass a factory of fakes; the engine uses the platform's.
Result<std::unique_ptr<TunDevice>> open_tunnel_device(const asio::any_io_executor& executor,
                                                      const TunSettings& settings,
                                                      const TunFactory& factory = create_platform_tun);

// True for a dotted-decimal IPv4 address text (four decimal parts 0-255).
bool is_dotted_ipv4(std::string_view text);

}  // namespace quillvane::engine::device
