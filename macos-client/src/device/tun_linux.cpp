// The tunnel device on Linux: /dev/net/tun in IFF_TUN | IFF_NO_PI mode, named
// like macOS's utunN. Linux hands out bare IP packets, so the family header
// that the rest of the engine expects is added here on read and dropped on
// write, in place, without copying the packet.
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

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

void copy_name(ifreq& ifr, const std::string& name) {
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
}

Status set_address(int sock, const std::string& ifname, unsigned long request, const std::string& text,
                   const char* what) {
  ifreq ifr{};
  copy_name(ifr, ifname);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.c_str(), &sin.sin_addr) != 1) return Error("无效的 IPv4 地址: " + text);
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  if (::ioctl(sock, request, &ifr) != 0) return os_error(what);
  return {};
}

// Address, destination, netmask, MTU, then up: the order macOS's ifconfig uses.
Status configure(const std::string& ifname, const TunSettings& s) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return os_error("socket");
  if (auto st = set_address(sock.get(), ifname, SIOCSIFADDR, s.local, "set address"); !st) return st;
  if (auto st = set_address(sock.get(), ifname, SIOCSIFDSTADDR, s.peer, "set destination"); !st) return st;
  if (auto st = set_address(sock.get(), ifname, SIOCSIFNETMASK, std::string(kNetmask), "set netmask"); !st)
    return st;
  ifreq ifr{};
  copy_name(ifr, ifname);
  ifr.ifr_mtu = s.mtu;
  if (::ioctl(sock.get(), SIOCSIFMTU, &ifr) != 0) return os_error("set MTU " + std::to_string(s.mtu));
  if (::ioctl(sock.get(), SIOCGIFFLAGS, &ifr) != 0) return os_error("get flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(sock.get(), SIOCSIFFLAGS, &ifr) != 0) return os_error("set up");
  return {};
}

std::string read_name(int fd) {
  ifreq ifr{};
  if (::ioctl(fd, TUNGETIFF, &ifr) != 0 || ifr.ifr_name[0] == '\0') return std::string(kUnknownName);
  return std::string(ifr.ifr_name, ::strnlen(ifr.ifr_name, IFNAMSIZ));
}

class LinuxTun final : public TunDevice {
 public:
  // Two descriptors of the one device, so the read side and the write side
  // each have a reactor registration of their own and never share state.
  LinuxTun(const asio::any_io_executor& ex, int read_fd, int write_fd, std::string name)
      : reader_(ex, read_fd), writer_(ex, write_fd), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }

  IoResult try_read(std::span<std::uint8_t> buffer) override {
    if (buffer.size() <= kFamilyHeaderLen) return {asio::error::no_buffer_space, 0};
    ssize_t n = ::read(reader_.native_handle(), buffer.data() + kFamilyHeaderLen,
                       buffer.size() - kFamilyHeaderLen);
    if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
    if (n == 0) return {asio::error::eof, 0};
    put_family_header(buffer.data(), family_for_packet(buffer[kFamilyHeaderLen]));
    return {{}, static_cast<std::size_t>(n) + kFamilyHeaderLen};
  }

  IoResult try_write(std::span<const std::uint8_t> packet) override {
    if (packet.size() <= kFamilyHeaderLen) return {asio::error::invalid_argument, 0};
    ssize_t n = ::write(writer_.native_handle(), packet.data() + kFamilyHeaderLen,
                        packet.size() - kFamilyHeaderLen);
    if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
    return {{}, static_cast<std::size_t>(n) + kFamilyHeaderLen};
  }

  // The reactor's read tries the device at once (a speculative read) and
  // waits only when it is empty, so there is no separate try first.
  asio::awaitable<IoResult> read(std::span<std::uint8_t> buffer) override {
    if (buffer.size() <= kFamilyHeaderLen) co_return IoResult{asio::error::no_buffer_space, 0};
    std::error_code ec;
    std::size_t n = co_await reader_.async_read_some(
        asio::buffer(buffer.data() + kFamilyHeaderLen, buffer.size() - kFamilyHeaderLen),
        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return IoResult{ec, 0};
    put_family_header(buffer.data(), family_for_packet(buffer[kFamilyHeaderLen]));
    co_return IoResult{{}, n + kFamilyHeaderLen};
  }

  asio::awaitable<IoResult> write(std::span<const std::uint8_t> packet) override {
    IoResult r = try_write(packet);
    if (r.ec != asio::error::would_block) co_return r;
    std::error_code ec;
    std::size_t n = co_await writer_.async_write_some(
        asio::buffer(packet.data() + kFamilyHeaderLen, packet.size() - kFamilyHeaderLen),
        asio::redirect_error(asio::use_awaitable, ec));
    co_return IoResult{ec, ec ? 0 : n + kFamilyHeaderLen};
  }

 private:
  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
  std::string name_;
};

}  // namespace

Result<std::unique_ptr<TunDevice>> create_platform_tun(const asio::any_io_executor& executor,
                                                       const TunSettings& settings) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return os_error("open /dev/net/tun");
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The kernel picks the first free utunN, as macOS picks the unit.
  copy_name(ifr, "utun%d");
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) != 0) return os_error("TUNSETIFF");
  std::string name = read_name(fd.get());
  std::string configured(ifr.ifr_name, ::strnlen(ifr.ifr_name, IFNAMSIZ));
  if (auto st = configure(configured, settings); !st) return std::move(st).error();
  UniqueFd second(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (second.get() < 0) return os_error("dup");
  std::unique_ptr<TunDevice> device =
      std::make_unique<LinuxTun>(executor, fd.release(), second.release(), std::move(name));
  return device;
}

}  // namespace quillvane::engine::device
