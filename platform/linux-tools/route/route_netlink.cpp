#include "route_netlink.hpp"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillvane::route_tool {
namespace {

// Large enough for any message of a routing table dump.
constexpr std::size_t kBufferSize = 32768;
// A request: the headers and three attributes.
constexpr std::size_t kRequestSize = 256;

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

class Socket {
 public:
  Socket() : nl_(::mnl_socket_open(NETLINK_ROUTE)) {
    if (nl_ != nullptr && ::mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0) {
      open_error_ = errno;
      ::mnl_socket_close(nl_);
      nl_ = nullptr;
    } else if (nl_ == nullptr) {
      open_error_ = errno;
    }
  }
  ~Socket() {
    if (nl_ != nullptr) ::mnl_socket_close(nl_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Sends the request and runs `on_message` over the answers until the
  // acknowledgement, the end of a dump or the callback's MNL_CB_STOP.
  // Gives 0 or the errno of the failure (the kernel's, for a refusal).
  int exchange(nlmsghdr* request, mnl_cb_t on_message, void* data) {
    if (nl_ == nullptr) return open_error_ != 0 ? open_error_ : EINVAL;
    request->nlmsg_seq = 1;
    if (::mnl_socket_sendto(nl_, request, request->nlmsg_len) < 0) return errno;
    const unsigned portid = ::mnl_socket_get_portid(nl_);
    for (;;) {
      const ssize_t n = ::mnl_socket_recvfrom(nl_, buffer_.data(), buffer_.size());
      if (n < 0) return errno;
      const int r = ::mnl_cb_run(buffer_.data(), static_cast<std::size_t>(n), request->nlmsg_seq, portid,
                                 on_message, data);
      if (r == MNL_CB_ERROR) return errno;
      if (r == MNL_CB_STOP) return 0;
    }
  }

 private:
  mnl_socket* nl_;
  int open_error_ = 0;
  alignas(nlmsghdr) std::array<char, kBufferSize> buffer_{};
};

// Attributes of a route or of a nexthop, by type.
using Attributes = std::array<const nlattr*, RTA_MAX + 1>;

int keep_attribute(const nlattr* attr, void* data) {
  const auto type = ::mnl_attr_get_type(attr);
  if (::mnl_attr_type_valid(attr, RTA_MAX) > 0) (*static_cast<Attributes*>(data))[type] = attr;
  return MNL_CB_OK;
}

bool gateway_text(const Attributes& at, char (&out)[INET6_ADDRSTRLEN]) {
  if (const nlattr* gw = at[RTA_GATEWAY]; gw != nullptr && ::mnl_attr_get_payload_len(gw) == 4) {
    return ::inet_ntop(AF_INET, ::mnl_attr_get_payload(gw), out, sizeof out) != nullptr;
  }
  // An IPv6 gateway of an IPv4 route.
  if (const nlattr* via = at[RTA_VIA]; via != nullptr && ::mnl_attr_get_payload_len(via) >= sizeof(rtvia)) {
    const auto* v = static_cast<const rtvia*>(::mnl_attr_get_payload(via));
    const std::size_t size = ::mnl_attr_get_payload_len(via) - sizeof(rtvia);
    if ((v->rtvia_family == AF_INET6 && size == 16) || (v->rtvia_family == AF_INET && size == 4)) {
      return ::inet_ntop(v->rtvia_family, v->rtvia_addr, out, sizeof out) != nullptr;
    }
  }
  return false;
}

void fill_default(const Attributes& at, unsigned ifindex, DefaultRoute& route) {
  gateway_text(at, route.gateway);
  if (ifindex != 0 && ::if_indextoname(ifindex, route.interface) == nullptr) route.interface[0] = '\0';
}

// One message of the dump; stops at the first default route of the main table.
int on_route(const nlmsghdr* nlh, void* data) {
  auto& found = *static_cast<std::optional<DefaultRoute>*>(data);
  if (nlh->nlmsg_type != RTM_NEWROUTE || nlh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return MNL_CB_OK;
  const auto* rtm = static_cast<const rtmsg*>(::mnl_nlmsg_get_payload(nlh));
  if (rtm->rtm_family != AF_INET || rtm->rtm_dst_len != 0 || (rtm->rtm_flags & RTM_F_CLONED) != 0) return MNL_CB_OK;
  Attributes at{};
  if (::mnl_attr_parse(nlh, sizeof(rtmsg), keep_attribute, &at) < 0) return MNL_CB_OK;
  const std::uint32_t table = at[RTA_TABLE] != nullptr && ::mnl_attr_get_payload_len(at[RTA_TABLE]) == 4
                                  ? ::mnl_attr_get_u32(at[RTA_TABLE])
                                  : rtm->rtm_table;
  if (table != RT_TABLE_MAIN) return MNL_CB_OK;

  DefaultRoute route;
  if (const nlattr* mp = at[RTA_MULTIPATH]; mp != nullptr) {
    const auto* nh = static_cast<const rtnexthop*>(::mnl_attr_get_payload(mp));
    const std::size_t room = ::mnl_attr_get_payload_len(mp);
    if (room >= sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= room) {
      Attributes nh_at{};
      ::mnl_attr_parse_payload(RTNH_DATA(nh), nh->rtnh_len - RTNH_LENGTH(0), keep_attribute, &nh_at);
      fill_default(nh_at, static_cast<unsigned>(nh->rtnh_ifindex), route);
    }
  } else {
    const unsigned oif = at[RTA_OIF] != nullptr && ::mnl_attr_get_payload_len(at[RTA_OIF]) == 4
                             ? ::mnl_attr_get_u32(at[RTA_OIF])
                             : 0;
    fill_default(at, oif, route);
  }
  found = route;
  return MNL_CB_STOP;
}

int ignore_message(const nlmsghdr*, void*) { return MNL_CB_OK; }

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

  alignas(nlmsghdr) std::array<char, kRequestSize> request{};
  nlmsghdr* nlh = ::mnl_nlmsg_put_header(request.data());
  const bool add = change.action == Action::add;
  nlh->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  auto* rtm = static_cast<rtmsg*>(::mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = static_cast<std::uint8_t>(destination.family);
  rtm->rtm_dst_len = length;
  rtm->rtm_table = RT_TABLE_MAIN;
  if (add) {
    rtm->rtm_protocol = RTPROT_BOOT;
    rtm->rtm_type = RTN_UNICAST;
    rtm->rtm_scope = destination.family == AF_INET && oif ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  } else {
    rtm->rtm_scope = RT_SCOPE_NOWHERE;  // any route of that destination (and gateway or interface)
  }
  ::mnl_attr_put(nlh, RTA_DST, destination.size(), destination.bytes.data());
  if (gateway) ::mnl_attr_put(nlh, RTA_GATEWAY, gateway->size(), gateway->bytes.data());
  if (oif) ::mnl_attr_put_u32(nlh, RTA_OIF, *oif);

  Socket socket;
  return refusal_of(socket.exchange(nlh, ignore_message, nullptr));
}

std::optional<DefaultRoute> default_route() {
  alignas(nlmsghdr) std::array<char, kRequestSize> request{};
  nlmsghdr* nlh = ::mnl_nlmsg_put_header(request.data());
  nlh->nlmsg_type = RTM_GETROUTE;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* rtm = static_cast<rtmsg*>(::mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;

  std::optional<DefaultRoute> found;
  Socket socket;
  if (socket.exchange(nlh, on_route, &found) != 0) return std::nullopt;
  return found;
}

}  // namespace quillvane::route_tool
