#include "route_netlink.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillvane::route_tool {
namespace {


struct Address {
  int family = AF_UNSPEC;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Address> parse_address(int family, std::string_view text) {
  std::array<char, INET6_ADDRSTRLEN> z{};
  if (text.size() >= z.size()) return std::nullopt;
  text.copy(z.data(), text.size());
  Address a;
  a.family = family;
  if (::inet_pton(family, z.data(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

// "ADDRESS[/LENGTH]"; no length means the whole address.
bool parse_destination(std::string_view text, Address& address, std::uint8_t& length) {
  const int family = text.find(':') == std::string_view::npos ? AF_INET : AF_INET6;
  const std::size_t slash = text.find('/');
  const auto parsed = parse_address(family, text.substr(0, slash));
  if (!parsed) return false;
  address = *parsed;
  const unsigned max = family == AF_INET ? 32 : 128;
  if (slash == std::string_view::npos) {
    length = static_cast<std::uint8_t>(max);
    return true;
  }
  const std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return false;
  length = static_cast<std::uint8_t>(value);
  return true;
}

std::optional<unsigned> interface_index(std::string_view name) {
  std::array<char, IF_NAMESIZE> z{};
  if (name.empty() || name.size() >= z.size()) return std::nullopt;
  name.copy(z.data(), name.size());
  const unsigned index = ::if_nametoindex(z.data());
  if (index == 0) return std::nullopt;
  return index;
}

Refusal refusal_of(int error) {
  switch (error) {
    case 0: return Refusal::none;
    case EEXIST: return Refusal::file_exists;
    case ESRCH:
    case ENODEV: return Refusal::not_in_table;
    case ENETUNREACH: return Refusal::unreachable;
    default: return Refusal::invalid_argument;
  }
}

// What a reader of the answers says after each message: go on, or the
// // Large enough for any batch of a routing table dump.
constexpr std::size_t kAnswerSize = 32768;

// The kernel's netlink framing (linux/netlink.h, linux/rtnetlink.h). Its own
// macros cast char pointers to header types; these go through void*.
constexpr std::size_t align(std::size_t n) { return (n + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1}; }
template <typename T>
T* at_offset(void* base, std::size_t offset) {
  return static_cast<T*>(static_cast<void*>(static_cast<char*>(base) + offset));
}
const void* payload(const rtattr* a) { return at_offset<const char>(const_cast<rtattr*>(a), RTA_LENGTH(0)); }
std::size_t payload_size(const rtattr* a) { return a->rta_len - RTA_LENGTH(0); }

// Attributes of a route or of a nexthop, by type.
using Attributes = std::array<const rtattr*, RTA_MAX + 1>;

// Keeps the attributes in `size` bytes from `first`; the last of a type wins.
void parse_attributes(void* first, std::size_t size, Attributes& out) {
  std::size_t offset = 0;
  while (size - offset >= sizeof(rtattr)) {
    const auto* a = at_offset<const rtattr>(first, offset);
    if (a->rta_len < sizeof(rtattr) || a->rta_len > size - offset) return;
    if (a->rta_type <= RTA_MAX) out[a->rta_type] = a;
    offset += align(a->rta_len);
  }
}

// One request: the netlink and route headers, then a few attributes.
class Request {
 public:
  Request(std::uint16_t type, std::uint16_t flags, const rtmsg& route) {
    header().nlmsg_type = type;
    header().nlmsg_flags = flags;
    header().nlmsg_seq = 1;
    header().nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof route));
    std::memcpy(at_offset<char>(bytes_.data(), NLMSG_HDRLEN), &route, sizeof route);
  }
  void put(std::uint16_t type, const void* data, std::size_t size) {
    auto* a = at_offset<rtattr>(bytes_.data(), align(header().nlmsg_len));
    a->rta_type = type;
    a->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    std::memcpy(at_offset<char>(a, RTA_LENGTH(0)), data, size);
    header().nlmsg_len = static_cast<std::uint32_t>(align(header().nlmsg_len) + RTA_LENGTH(size));
  }
  nlmsghdr& header() { return *at_offset<nlmsghdr>(bytes_.data(), 0); }

 private:
  // The headers and three attributes of at most 16 bytes each.
  alignas(nlmsghdr) std::array<char, 128> bytes_{};
};

// What a reader of the answers says after each message: go on, or the
// exchange is over (the wanted message was found).
enum class Next { more, stop };
using OnMessage = Next (*)(nlmsghdr& message, void* data);

class Socket {
 public:
  Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    socklen_t size = sizeof local;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) < 0) {
      error_ = errno;
      return;
    }
    port_ = local.nl_pid;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Sends the request and runs `on_message` over the answers until the
  // acknowledgement, the end of a dump or the reader's Next::stop. Gives 0
  // or the errno of the failure (the kernel's own, for a refusal).
  int exchange(Request& request, OnMessage on_message, void* data) {
    if (error_ != 0) return error_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const nlmsghdr& sent = request.header();
    if (::sendto(fd_, &sent, sent.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return errno;
    for (;;) {
      const ssize_t n = ::recv(fd_, answer_.data(), answer_.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (const int rc = read_answers(static_cast<std::size_t>(n), sent.nlmsg_seq, on_message, data); rc >= 0) {
        return rc;
      }
    }
  }

 private:
  // Runs over one datagram; gives the exchange's result, or -1 when more
  // answers are to come.
  int read_answers(std::size_t size, std::uint32_t seq, OnMessage on_message, void* data) {
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
      auto& h = *at_offset<nlmsghdr>(answer_.data(), offset);
      if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > size - offset) return EIO;
      offset += align(h.nlmsg_len);
      if (h.nlmsg_seq != seq || h.nlmsg_pid != port_) continue;  // not an answer to this request
      if (h.nlmsg_type == NLMSG_DONE) return 0;
      if (h.nlmsg_type == NLMSG_ERROR) {
        if (h.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
        return -at_offset<const nlmsgerr>(&h, NLMSG_HDRLEN)->error;  // 0: the acknowledgement
      }
      if (on_message(h, data) == Next::stop) return 0;
    }
    return -1;
  }

  int fd_;
  int error_ = 0;
  std::uint32_t port_ = 0;
  alignas(nlmsghdr) std::array<char, kAnswerSize> answer_{};
};

bool gateway_text(const Attributes& at, char (&out)[INET6_ADDRSTRLEN]) {
  if (const rtattr* gw = at[RTA_GATEWAY]; gw != nullptr && payload_size(gw) == 4) {
    return ::inet_ntop(AF_INET, payload(gw), out, sizeof out) != nullptr;
  }
  // An IPv6 gateway of an IPv4 route.
  if (const rtattr* via = at[RTA_VIA]; via != nullptr && payload_size(via) >= sizeof(rtvia)) {
    rtvia v{};
    std::memcpy(&v, payload(via), sizeof v);
    const std::size_t size = payload_size(via) - sizeof(rtvia);
    if ((v.rtvia_family == AF_INET6 && size == 16) || (v.rtvia_family == AF_INET && size == 4)) {
      return ::inet_ntop(v.rtvia_family, static_cast<const char*>(payload(via)) + sizeof(rtvia), out, sizeof out) !=
             nullptr;
    }
  }
  return false;
}

std::uint32_t u32_or(const rtattr* attr, std::uint32_t fallback) {
  if (attr == nullptr || payload_size(attr) != 4) return fallback;
  std::uint32_t value = 0;
  std::memcpy(&value, payload(attr), sizeof value);
  return value;
}

void fill_default(const Attributes& at, unsigned ifindex, DefaultRoute& route) {
  gateway_text(at, route.gateway);
  if (ifindex != 0 && ::if_indextoname(ifindex, route.interface) == nullptr) route.interface[0] = '\0';
}

// The first nexthop of a multipath route: its interface and its attributes.
void fill_first_nexthop(const rtattr* multipath, DefaultRoute& route) {
  const std::size_t room = payload_size(multipath);
  if (room < sizeof(rtnexthop)) return;
  rtnexthop nh{};
  std::memcpy(&nh, payload(multipath), sizeof nh);
  if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > room) return;
  Attributes nh_at{};
  parse_attributes(at_offset<char>(const_cast<void*>(payload(multipath)), RTNH_LENGTH(0)),
                   nh.rtnh_len - RTNH_LENGTH(0), nh_at);
  fill_default(nh_at, static_cast<unsigned>(nh.rtnh_ifindex), route);
}

// One message of the dump; stops at the first default route of the main table.
Next on_route(nlmsghdr& nlh, void* data) {
  auto& found = *static_cast<std::optional<DefaultRoute>*>(data);
  if (nlh.nlmsg_type != RTM_NEWROUTE || nlh.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return Next::more;
  const auto& rtm = *at_offset<const rtmsg>(&nlh, NLMSG_HDRLEN);
  if (rtm.rtm_family != AF_INET || rtm.rtm_dst_len != 0 || (rtm.rtm_flags & RTM_F_CLONED) != 0) return Next::more;
  Attributes at{};
  const std::size_t header = NLMSG_LENGTH(sizeof(rtmsg));
  parse_attributes(at_offset<char>(&nlh, align(header)), nlh.nlmsg_len - std::min<std::size_t>(nlh.nlmsg_len, align(header)),
                   at);
  if (u32_or(at[RTA_TABLE], rtm.rtm_table) != RT_TABLE_MAIN) return Next::more;

  DefaultRoute route;
  if (at[RTA_MULTIPATH] != nullptr) {
    fill_first_nexthop(at[RTA_MULTIPATH], route);
  } else {
    fill_default(at, u32_or(at[RTA_OIF], 0), route);
  }
  found = route;
  return Next::stop;
}

Next ignore_message(nlmsghdr&, void*) { return Next::more; }

}  // namespace

Refusal apply_change(const Change& change) {
  Address destination;
  std::uint8_t length = 0;
  if (!parse_destination(change.destination, destination, length)) return Refusal::invalid_argument;
  std::optional<Address> gateway;
  std::optional<unsigned> oif;
  if (change.via == Via::gateway) {
    gateway = parse_address(destination.family, change.target);
    if (!gateway) return Refusal::invalid_argument;
  } else if (change.via == Via::interface) {
    oif = interface_index(change.target);
    if (!oif) return Refusal::not_in_table;
  }

  const bool add = change.action == Action::add;
  rtmsg rtm{};
  rtm.rtm_family = static_cast<std::uint8_t>(destination.family);
  rtm.rtm_dst_len = length;
  rtm.rtm_table = RT_TABLE_MAIN;
  if (add) {
    rtm.rtm_protocol = RTPROT_BOOT;
    rtm.rtm_type = RTN_UNICAST;
    rtm.rtm_scope = destination.family == AF_INET && oif ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  } else {
    rtm.rtm_scope = RT_SCOPE_NOWHERE;  // any route of that destination (and gateway or interface)
  }
  Request request(add ? RTM_NEWROUTE : RTM_DELROUTE,
                  NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0), rtm);
  request.put(RTA_DST, destination.bytes.data(), destination.size());
  if (gateway) request.put(RTA_GATEWAY, gateway->bytes.data(), gateway->size());
  if (oif) {
    const std::uint32_t index = *oif;
    request.put(RTA_OIF, &index, sizeof index);
  }

  Socket socket;
  return refusal_of(socket.exchange(request, ignore_message, nullptr));
}

std::optional<DefaultRoute> default_route() {
  rtmsg rtm{};
  rtm.rtm_family = AF_INET;
  Request request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, rtm);

  std::optional<DefaultRoute> found;
  Socket socket;
  if (socket.exchange(request, on_route, &found) != 0) return std::nullopt;
  return found;
}

}  // namespace quillvane::route_tool
