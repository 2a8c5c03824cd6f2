// The tunnel device on Linux: /dev/net/tun in IFF_TUN | IFF_NO_PI mode with
// a virtio-net header (for TCP segmentation offloads), named like macOS's
// utunN. Linux hands out bare IP packets, so the family header that the
// rest of the engine expects is added here on read and dropped on write.
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "device/posix_fd.hpp"
#include "device/tun_device.hpp"
#include "device/tun_offload.hpp"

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
  // `join`: the kernel took the offload settings, so it takes joined writes.
  LinuxTun(const asio::any_io_executor& ex, int read_fd, int write_fd, std::string name, bool join)
      : join_(join),
        reader_(ex, read_fd),
        writer_(ex, write_fd),
        name_(std::move(name)),
        read_buffer_(offload::kVnetHeaderLen + kMaxRead) {}

  const std::string& name() const override { return name_; }

  // The next packet of the last read (one read may hold a train of TCP
  // segments), else a new read.
  IoResult try_read(std::span<std::uint8_t> buffer) override {
    if (buffer.size() <= kFamilyHeaderLen) return {asio::error::no_buffer_space, 0};
    while (true) {
      if (auto n = splitter_.next(buffer.subspan(kFamilyHeaderLen))) {
        put_family_header(buffer.data(), family_for_packet(buffer[kFamilyHeaderLen]));
        return {{}, *n + kFamilyHeaderLen};
      }
      ssize_t n = ::read(reader_.native_handle(), read_buffer_.data(), read_buffer_.size());
      if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
      if (n == 0) return {asio::error::eof, 0};
      splitter_.load(std::span(read_buffer_.data(), static_cast<std::size_t>(n)));
    }
  }

  // Whatever is held back goes first, so packets keep their order.
  IoResult try_write(std::span<const std::uint8_t> packet) override {
    if (packet.size() <= kFamilyHeaderLen) return {asio::error::invalid_argument, 0};
    if (!coalescer_.empty()) {
      if (auto r = write_vnet(coalescer_.take()); r.ec) return r;
    }
    return write_alone(packet.subspan(kFamilyHeaderLen));
  }

  asio::awaitable<IoResult> read(std::span<std::uint8_t> buffer) override {
    while (true) {
      IoResult r = try_read(buffer);
      if (r.ec != asio::error::would_block) co_return r;
      std::error_code ec;
      co_await reader_.async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return IoResult{ec, 0};
    }
  }

  // A TCP segment that continues the held-back ones joins them; anything
  // else sends those first.
  asio::awaitable<IoResult> write(std::span<const std::uint8_t> packet) override {
    if (packet.size() <= kFamilyHeaderLen) co_return IoResult{asio::error::invalid_argument, 0};
    const auto ip = packet.subspan(kFamilyHeaderLen);
    if (join_ && coalescer_.add(ip)) co_return IoResult{{}, packet.size()};
    if (!coalescer_.empty()) {
      if (auto r = co_await write_waiting(coalescer_.take()); r.ec) co_return r;
      if (coalescer_.add(ip)) co_return IoResult{{}, packet.size()};
    }
    std::array<std::uint8_t, offload::kVnetHeaderLen> none{};
    auto r = co_await write_waiting(std::span<const std::uint8_t>(none), ip);
    co_return IoResult{r.ec, r.ec ? 0 : packet.size()};
  }

  bool holds_packets() const override { return !coalescer_.empty(); }
  bool holds_read() const override { return splitter_.holds_packets(); }

  asio::awaitable<IoResult> flush() override {
    if (coalescer_.empty()) co_return IoResult{};
    co_return co_await write_waiting(coalescer_.take());
  }

 private:
  static constexpr std::size_t kMaxRead = 65535 + 1024;  // a whole train of segments

  // One device write of a virtio-net header and the packet behind it.
  IoResult write_vnet(std::span<const std::uint8_t> header, std::span<const std::uint8_t> packet = {}) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                      {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    ssize_t n = ::writev(writer_.native_handle(), parts, packet.empty() ? 1 : 2);
    if (n < 0) return {errno == EAGAIN ? std::error_code(asio::error::would_block) : last_error(), 0};
    return {{}, static_cast<std::size_t>(n)};
  }

  IoResult write_alone(std::span<const std::uint8_t> ip) {
    std::array<std::uint8_t, offload::kVnetHeaderLen> none{};
    auto r = write_vnet(none, ip);
    return {r.ec, r.ec ? 0 : ip.size() + kFamilyHeaderLen};
  }

  // Waits while the device cannot take the write.
  asio::awaitable<IoResult> write_waiting(std::span<const std::uint8_t> header,
                                          std::span<const std::uint8_t> packet = {}) {
    while (true) {
      IoResult r = write_vnet(header, packet);
      if (r.ec != asio::error::would_block) co_return r;
      std::error_code ec;
      co_await writer_.async_wait(asio::posix::stream_descriptor::wait_write,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return IoResult{ec, 0};
    }
  }

  bool join_;
  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
  std::string name_;
  std::vector<std::uint8_t> read_buffer_;
  offload::ReadSplitter splitter_;
  offload::WriteCoalescer coalescer_;
};

}  // namespace

Result<std::unique_ptr<TunDevice>> create_platform_tun(const asio::any_io_executor& executor,
                                                       const TunSettings& settings) {
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return os_error("open /dev/net/tun");
  ifreq ifr{};
  // A virtio-net header on every packet lets the kernel hand over trains
  // of TCP segments and take joined ones (see tun_offload.hpp).
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  // The kernel picks the first free utunN, as macOS picks the unit.
  copy_name(ifr, "utun%d");
  if (::ioctl(fd.get(), TUNSETIFF, &ifr) != 0) return os_error("TUNSETIFF");
  // Without them the device still works, one packet per call.
  const bool offloads = ::ioctl(fd.get(), TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4) == 0;
  std::string name = read_name(fd.get());
  std::string configured(ifr.ifr_name, ::strnlen(ifr.ifr_name, IFNAMSIZ));
  if (auto st = configure(configured, settings); !st) return std::move(st).error();
  UniqueFd second(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (second.get() < 0) return os_error("dup");
  std::unique_ptr<TunDevice> device =
      std::make_unique<LinuxTun>(executor, fd.release(), second.release(), std::move(name), offloads);
  return device;
}

}  // namespace quillvane::engine::device
