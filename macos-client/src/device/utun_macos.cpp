// The tunnel device on macOS: a utun interface from the utun kernel control.
// The system picks the unit (sc_unit 0) and tells the name by socket option;
// its packets already carry the 4-byte family header, so reads and writes go
// to the socket unchanged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_utun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sockio.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "device/posix_fd.hpp"
#include "device/tun_device.hpp"

namespace quillvane::engine::device {
namespace {

// Fills sin_len and sin_family as well as the address, since configure copies the whole
// sockaddr_in into the interface request; inet_pton returns 1 only for a valid dotted-quad,
// anything else becomes an error naming the text.
Result<sockaddr_in> parse_v4(const std::string& text) {
  sockaddr_in sin{};
  sin.sin_len = sizeof sin;
  sin.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1) return Error("无效的 IPv4 地址: " + text);
  return sin;
}

// Uses a plain AF_INET datagram socket only as a handle for the interface ioctls; UniqueFd closes
// it on every return. All three addresses are parsed before any ioctl, so a bad text changes
// nothing; then address, MTU and the up flag are set in that order.
Status configure(const std::string& ifname, const TunSettings& s) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
  if (sock.get() < 0) return os_error("socket");
  auto local = parse_v4(s.local);
  auto peer = parse_v4(s.peer);
  auto mask = parse_v4(std::string(kNetmask));
  if (!local) return std::move(local).error();
  if (!peer) return std::move(peer).error();
  if (!mask) return std::move(mask).error();

  ifaliasreq req{};
  // strncpy with IFNAMSIZ - 1 keeps the last byte of the zeroed request as the terminator, so an
  // overlong name is cut rather than left unterminated.
  std::strncpy(req.ifra_name, ifname.c_str(), IFNAMSIZ - 1);
  std::memcpy(&req.ifra_addr, &*local, sizeof(sockaddr_in));
  std::memcpy(&req.ifra_broadaddr, &*peer, sizeof(sockaddr_in));  // the destination on a point-to-point link
  std::memcpy(&req.ifra_mask, &*mask, sizeof(sockaddr_in));
  if (::ioctl(sock.get(), SIOCAIFADDR, &req) != 0) return os_error("set address");

  ifreq ifr{};
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  ifr.ifr_mtu = s.mtu;
  if (::ioctl(sock.get(), SIOCSIFMTU, &ifr) != 0) return os_error("set MTU " + std::to_string(s.mtu));
  // Flags are read back first so that OR-ing in IFF_UP keeps every flag already set; ifr still
  // carries the name, and the MTU stored in the same union has already been applied.
  if (::ioctl(sock.get(), SIOCGIFFLAGS, &ifr) != 0) return os_error("get flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(sock.get(), SIOCSIFFLAGS, &ifr) != 0) return os_error("set up");
  return {};
}

std::string read_name(int fd) {
  // One byte larger than IFNAMSIZ and zeroed, so the result is terminated whatever the option
  // writes; a failed call or an empty name gives kUnknownName.
  char name[IFNAMSIZ + 1] = {};
  socklen_t len = sizeof name;
  if (::getsockopt(fd, SYSPROTO_CONTROL, UTUN_OPT_IFNAME, name, &len) != 0 || name[0] == '\0')
    return std::string(kUnknownName);
  return std::string(name, ::strnlen(name, IFNAMSIZ));
}

// The interface of the connected control socket by its unit: utun<unit - 1>,
// the kernel's own naming. Only for the settings when the name cannot be read.
Result<std::string> name_from_unit(int fd) {
  sockaddr_ctl addr{};
  socklen_t len = sizeof addr;
  // getpeername returns the sockaddr_ctl with the unit the system assigned on connect; unit 0 is
  // refused because unit - 1 would wrap. Unit 5 gives "utun4".
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error("utun unit");
  if (addr.sc_unit == 0) return Error("utun unit 0");
  return "utun" + std::to_string(addr.sc_unit - 1);
}

// Reads and writes go through two descriptors of the same control socket, so the reactor waits on
// each direction independently. Each stream_descriptor owns its descriptor and closes it on
// destruction.
class MacUtun final : public TunDevice {
 public:
  MacUtun(const asio::any_io_executor& ex, int read_fd, int write_fd, std::string name)
      : reader_(ex, read_fd), writer_(ex, write_fd), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }

  IoResult try_read(std::span<std::uint8_t> buffer) override {
    ssize_t n = ::read(reader_.native_handle(), buffer.data(), buffer.size());
    // EAGAIN maps to would_block, which read() takes as the signal to wait; any other errno passes
    // through, and a zero-length read becomes eof.
    if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
    if (n == 0) return {asio::error::eof, 0};
    return {{}, static_cast<std::size_t>(n)};
  }

  IoResult try_write(std::span<const std::uint8_t> packet) override {
    ssize_t n = ::write(writer_.native_handle(), packet.data(), packet.size());
    if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
    // The byte count is reported as the syscall returns it; nothing retries a short count.
    return {{}, static_cast<std::size_t>(n)};
  }

  asio::awaitable<IoResult> read(std::span<std::uint8_t> buffer) override {
    // The direct syscall first spares a reactor round trip when a packet is already queued; only
    // would_block leads to the asynchronous wait, whose error lands in ec instead of being thrown.
    IoResult r = try_read(buffer);
    if (r.ec != asio::error::would_block) co_return r;
    std::error_code ec;
    std::size_t n = co_await reader_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> write(std::span<const std::uint8_t> packet) override {
    IoResult r = try_write(packet);
    if (r.ec != asio::error::would_block) co_return r;
    std::error_code ec;
    std::size_t n = co_await writer_.async_write_some(asio::buffer(packet.data(), packet.size()),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, n};
  }

 private:
  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
  std::string name_;
};

}  // namespace

// The steps run in order: control socket, control id by name, connect with unit 0, nonblocking
// mode, name, interface settings, second descriptor. Any failure returns early, and UniqueFd
// closes whatever was opened.
Result<std::unique_ptr<TunDevice>> create_platform_tun(const asio::any_io_executor& executor,
                                                       const TunSettings& settings) {
  UniqueFd fd(::socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL));
  if (fd.get() < 0) return os_error("utun control socket");
  ctl_info info{};
  std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name - 1);
  if (::ioctl(fd.get(), CTLIOCGINFO, &info) != 0) return os_error("CTLIOCGINFO");
  sockaddr_ctl addr{};
  addr.sc_len = sizeof addr;
  addr.sc_family = AF_SYSTEM;
  addr.ss_sysaddr = AF_SYS_CONTROL;
  addr.sc_id = info.ctl_id;
  addr.sc_unit = 0;  // the system chooses the unit
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error("utun connect");
  // Nonblocking mode is required because try_read and try_write call read and write directly and
  // depend on EAGAIN instead of blocking the thread.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) return os_error("O_NONBLOCK");
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  // An unreadable name shows as "utun?" (in the log and the routes); the
  // settings still reach the interface through the name its unit gives.
  std::string name = read_name(fd.get());
  // The device keeps the name as read (possibly kUnknownName), while `configured` is the name the
  // ioctls must use.
  std::string configured = name;
  if (name == kUnknownName) {
    auto by_unit = name_from_unit(fd.get());
    if (!by_unit) return std::move(by_unit).error();
    configured = std::move(*by_unit);
  }
  if (auto st = configure(configured, settings); !st) return std::move(st).error();
  // F_DUPFD_CLOEXEC duplicates the socket with close-on-exec already set; the duplicate becomes
  // the write descriptor.
  UniqueFd second(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (second.get() < 0) return os_error("dup");
  // release hands both descriptors to MacUtun, so the UniqueFd guards no longer close them.
  std::unique_ptr<TunDevice> device =
      std::make_unique<MacUtun>(executor, fd.release(), second.release(), std::move(name));
  return device;
}

}  // namespace quillvane::engine::device
